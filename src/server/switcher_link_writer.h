#pragma once
// The switcher link as the send operations see it. The switcher link (TCP
// socket or serial port, server/switcher_link.h) implements it; whoever builds
// the server (ServerModule, or a test with a stand-in) puts it in
// ServerContext::switcherLinkWriter. While that is null, nothing is sent to
// the switcher.
#include <QByteArray>

class TcpSocket;

class SwitcherLinkWriter {
public:
    virtual ~SwitcherLinkWriter() = default;
    // The TCP socket to the switcher (wscktSwitcher); null while there is
    // none. Used when the link is TCP.
    virtual TcpSocket* switcherSocket() = 0;
    // The serial port (MSComm1): whether it is open, and output of bytes
    // that the port buffers (the caller does not wait). Used when the link
    // is serial.
    virtual bool serialPortOpen() const = 0;
    virtual void serialOutput(const QByteArray& bytes) = 0;
    // False while the peer is known to be no switcher (a client port of a
    // server): nothing is sent to it.
    virtual bool peerTakesSends() const { return true; }
    // A message went out to the switcher (queued on the socket or handed to
    // the port), after those before it.
    virtual void messageSent(const QByteArray& /*message*/) {}
};
