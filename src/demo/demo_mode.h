#pragma once
// Demonstration mode: the server runs without a switcher and simulates one.
//
// StartDemoMode builds the simulated switcher once, at start-up, on the state
// tables that the configured family's set-up has just created: it sizes and
// labels the state picture for the family, has the family build its
// inventory (FamilyDemo::BuildDemoSystem: for a Tolvex switcher from
// DemoConfig.sav, else DemoSetup.ini, else a built-in one-frame system),
// gives the clock and gain offsets their starting values, and leaves nothing
// outstanding, so the first switcher tick of the poll cycle counts the state
// picture as complete. From then on the simulation lives in the Tolvex
// command builders and the client reader, which feed commands back into the
// Tolvex decoders (switchers/tolvex/demo_loopback.h).
//
// Everything here runs on the event-loop thread during start-up and never
// turns the event loop.
#include <QtGlobal>

struct Model;
struct Ports;

// Starting values of a simulated switcher's clock and gain offsets.
inline constexpr qint16 kDemoClockSource = 2;
inline constexpr quint8 kDemoClockRate = 20;
inline constexpr qint16 kDemoInputGainOffset = 40;
inline constexpr qint16 kDemoOutputGainOffset = -40;

// Builds the simulated switcher. Called once by start-up after the family
// set-up, when DemoMode is on. Its failures are logged here ("Error Starting
// Demo Mode" / "File Error"): what earlier steps stored stays, and start-up
// goes on.
void StartDemoMode(Model& model, Ports& io);

// StartDemoMode in its two steps, for a caller that keeps the state between
// them (the fuzz harnesses start many simulated systems from one): the
// first sizes, labels and gives starting values to the channels of the
// family's system, has the family write the starting values no file
// changes (FamilyDemo::WriteDemoDefaults) and reads no file; the second has the family build its
// inventory from the program folder's files and finishes the start. Each
// logs its failures as StartDemoMode does; BeginDemoMode returns false after
// one, and the start must then not be finished.
bool BeginDemoMode(Model& model, Ports& io);
void FinishDemoMode(Model& model, Ports& io);
