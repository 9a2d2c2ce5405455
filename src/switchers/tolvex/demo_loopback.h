#pragma once
// Demonstration loop-back of the Tolvex command builders.
//
// With no switcher attached, a command the server builds is decoded as if
// the switcher had echoed it: the frame reader runs once over a buffer of
// its own holding the frame, so the state picture, the clients and the logs
// change as they would with a real switcher. The switcher link's receive
// buffer is not touched.
//
// Contract: returns true when the frame was taken (demonstration mode; the
// caller then sends nothing), false when the caller is to send it. The
// frame reader runs inside this call; it may call builders again, which loop
// back in turn, each on a buffer of its own.
#include <QByteArray>

struct Model;
struct Ports;

bool TolvexDemoLoopback(Model& model, Ports& io, const QByteArray& frame);
