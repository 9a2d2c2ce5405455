#pragma once
// The link to the one switcher: the TCP socket wscktSwitcher or the serial
// port MSComm1, chosen by SwitcherLinkIsIP (1 = TCP).
//
// Bytes from the switcher go to SwitcherRxBuffer, decoded in the turn of
// their read or by the next decode turn (server/decode_timers.h); in
// pass-through mode they go to every connected client unchanged instead and
// nothing is decoded (the other direction, clients' bytes to the switcher,
// is the client read event's: server/connections.h).
//
// Link state as the rest of the server sees it (fields of ServerContext):
//   AwaitingSwitcherData  nothing heard since start, since the serial port
//                         was opened, or since the link was lost, dropped or
//                         gone; the first whole switcher message clears it
//                         ("Switcher Connection": bytes that are no switcher
//                         message, a banner or an echo, do not); its
//                         transitions are first contact's
//                         (server/first_contact.h)
//   SwitcherLinkFlags     [0] 1 while the link counts as up, [1] 1 when the
//                         switcher answered since the last poll, [2] polls
//                         missed in a row (the poll cycle counts; a whole
//                         message of the switcher's, or bytes of one
//                         arriving, clear it: first contact)
//   SwitcherTcpConnected  the TCP connection is up
//   SwitcherReconnected   the link was dropped or lost (or the server was
//                         disabled): the link made again is asked for
//                         everything
//   ReconnectCountdown    poll ticks until the next TCP connection attempt
// Show_Connect is the one place where the link is declared up or lost; the
// link is declared up only when first contact hears a whole message of the
// switcher's own (FirstContactLink::switcherHeard).
//
// Everything runs on the event-loop thread. No function here turns the event
// loop or waits for a peer (sends go to output queues, server/send_ops.h).
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "server/first_contact.h"
#include "server/switcher_link_writer.h"

struct ServerContext;
struct Settings;
class SerialPort;
class TcpSocket;

// Receive and transmit buffer sizes of the serial port.
inline constexpr int kSwitcherSerialBufferBytes = 32000;

// The serial port's settings text: BaudRate followed by ",n,8,1".
QString SwitcherSerialSettingsText(const Settings& settings);

// Owns wscktSwitcher and MSComm1 and routes their events to the handlers
// below. Both start closed; the serial buffers are 32000 bytes. Whoever
// builds the server (ServerModule) puts it in ctx.switcherLink and, as the
// senders' writer, in ctx.switcherLinkWriter.
class SwitcherLink : public QObject, public SwitcherLinkWriter, public FirstContactLink {
    Q_OBJECT
public:
    explicit SwitcherLink(ServerContext& ctx, QObject* parent = nullptr);
    ~SwitcherLink() override;

    // SwitcherLinkWriter (and FirstContactLink: serialPortOpen).
    TcpSocket* switcherSocket() override;
    bool serialPortOpen() const override;
    void serialOutput(const QByteArray& bytes) override;
    // While the switcher is awaited, its sends are kept (the last few KiB)
    // for telling an echo (screened).
    void messageSent(const QByteArray& message) override;
    // Not while the peer greeted as a client port (screened).
    bool peerTakesSends() const override { return !noSwitcher_; }

    TcpSocket& wscktSwitcher() { return *wscktSwitcher_; }
    SerialPort& MSComm1() { return *MSComm1_; }

    // The event handlers (public so that tests can drive them).
    // A serial-port event: 2 data received; codes below 8 other line events
    // (ignored); 1006 overrun, 1008 receive buffer overflow, others errors
    // (one error-log line each). An event that finds bytes waiting is handled
    // as data: to the switcher's buffer (appendFromSwitcher), where the
    // family's reader judges it as it judges TCP data. A port that failed
    // and closed itself (the device went away) leaves the link gone
    // (linkGone).
    // Failure: "Error Receiving Data from Switcher(Comm n)" / "Serial Error".
    void MSComm1_OnComm(int code);
    // The connection started by ConnectSwitcher is up: SwitcherTcpConnected,
    // event line "Switcher IP Connection", the decode turns are told (bytes
    // of the connection before are worked off first, and the start of a
    // message it left is dropped: DecodeTimers::switcherConnected) and first
    // contact starts on it (FirstContact::linkMade: everything is asked for).
    void wscktSwitcher_Connect();
    // Reads everything waiting into the switcher's buffer (appendFromSwitcher;
    // the family's reader tells which bytes are the switcher's messages, and
    // first contact what they mean for the link; the watchdog holds the
    // missed-poll count while the switcher's bytes wait for the server).
    // Failure: "Switcher Message Data Error" / "TCP/IP Message Error"; a read
    // error "Socket Error #<n>(Switcher Socket)".
    void wscktSwitcher_Read(qint64 dataLength);
    // The switcher closed the connection: the socket is closed, the state
    // counts as incomplete, ReconnectCountdown 0 (retry at the next poll
    // tick), SwitcherReconnected; event line "Switcher IP Disconnect".
    void wscktSwitcher_Disconnect();

    // Outages. An attempt to make the link that fails (a TCP connection
    // refused, unreachable or not completed by the next attempt; a serial
    // port that cannot be opened) writes one notice line (server/notices.h)
    // naming the switcher's address and port, or its serial port and
    // device, and the reason:
    //   Connection Error  Switcher 127.0.0.1 port 3001 cannot be reached: Connection refused
    //   Serial Error      Switcher serial port Com 1 (/dev/ttyS0) cannot be opened: File not found
    // So does a switcher that does not answer on a link that is made (a
    // converter with the switcher off, a wrong port, a serial line with
    // nobody on it, a switcher that went silent or whose device went away),
    // once the family's limit of unanswered polls has passed:
    //   Connection Error  Switcher 127.0.0.1 port 3001 has not answered for 61 s
    // and, when bytes came but no whole switcher message (something else
    // listens there), "... for 61 s: it sends no switcher messages". The
    // reason of an attempt that fails is the system's ("Cannot assign
    // requested address" for a Bind Address not on this host), "host name
    // not found" for a name that does not resolve, or "no file descriptor
    // left (Too many open files)".
    // The outage's later attempts and silences write nothing; it ends when
    // the switcher is heard again ("Switcher Connection"), with one notice
    // line more:
    //   Connection Error  Switcher 127.0.0.1 port 3001 answers again
    // or, in pass-through mode, which hears nothing, when the link is made.
    // linkNotMade is true when it wrote the outage's line (its first).
    bool linkNotMade(const QString& reason);
    // The watchdog declared the link lost after `seconds` polls without an
    // answer.
    void switcherSilent(int seconds);
    // A switcher tick of the poll cycle while nothing has been heard since
    // the link was made (or since it was lost): counts towards the family's
    // limit, after which the switcher is told silent; a message arriving
    // (talking) starts the count anew. Nothing while the link is not made
    // (that outage is told as not made).
    void switcherTickUnheard(bool talking);
    // The TCP connection is made, or the serial port opened.
    void linkMade();
    // The switcher was heard for the first time since the link was made,
    // lost or gone (server/first_contact.h): the outage ends with its
    // "answers again" line, and the silence watch starts anew.
    void switcherAnswers() override;
    // A whole message of the switcher's own came (first contact): the link
    // counts as up, Show_Connect(True).
    void switcherHeard() override;
    // A notice line of first contact's about the switcher's state, after the
    // switcher's name, in the outage's location column:
    //   Connection Error  Switcher 127.0.0.1 port 3001 has not sent all of its state though asked again: missing
    //   Crosspoint Map (outputs 9-16)
    void tellAboutSwitcher(const QString& text) override;
    // The server knows the link is gone (the serial port failed and closed):
    // the link counts as lost (Show_Connect(False)) and, outside
    // demonstration mode, the state as incomplete: clients are told "not
    // ready" until the switcher is heard again and its state is whole.
    void linkGone();
    // A TCP connection attempt is under way (started and neither completed
    // nor failed).
    bool connectPending() const { return connectPending_; }
    void setConnectPending(bool pending) { connectPending_ = pending; }

private:
    // "Switcher 127.0.0.1 port 3001" or "Switcher serial port Com 1
    // (/dev/ttyS0)", and the location column of its lines.
    QString switcherText() const;
    QString outageLocation() const;
    // The first line of an outage (true); nothing while one is told.
    bool tellOutage(const QString& text);
    // MSComm1_OnComm but for a port that closed itself.
    void serialEvent(int code);
    // Bytes read from the link (TCP or serial, outside pass-through mode),
    // as they go to the decoder. While the switcher is awaited, what can be
    // told to be no switcher's is dropped: an echo (bytes that repeat what
    // the link sent and no echo has repeated yet, in order, wherever they
    // begin in what came: a peer may greet before it echoes; see
    // WithoutEcho in switcher_link.cpp), and
    // everything from a peer that greets as a client port of a server like
    // this one (its first bytes ask what the connection is: BuildClient-
    // TypeRequest): nothing is sent to it either, until the link is made
    // anew. Every byte read while awaited counts for the silence line ("it
    // sends no switcher messages").
    QByteArray screened(const QByteArray& chunk);
    // Bytes for the family's reader, into SwitcherRxBuffer: a buffer that
    // would grow beyond the family's limit (FamilyTraits::BufferLimit: bytes
    // no reader can cut into messages) is thrown away whole, with the line
    // "Buffer Overflow" in the family's reader category.
    void appendFromSwitcher(const QByteArray& bytes);

    ServerContext& ctx_;
    TcpSocket* wscktSwitcher_;
    SerialPort* MSComm1_;
    bool outageTold_ = false;
    // Switcher ticks since the link was made with nothing heard.
    int unheardTicks_ = 0;
    // Bytes came since the link was made, with no switcher message heard.
    bool bytesUnheard_ = false;
    // Screening (screened) of the link made last.
    qint64 receivedOnLink_ = 0;
    bool noSwitcher_ = false;
    QByteArray echoWatch_;
    bool connectPending_ = false;
};

// Headless, nobody reopens the serial port from the set-up screen: the poll
// cycle's reconnect countdown tries it again as it tries a TCP link. A
// failure is told once per outage (SwitcherLink::linkNotMade), no box.
void RetrySwitcherSerialPort(ServerContext& ctx);

// Opens the serial port with the settings text and SerialPortNumber; first
// contact starts on it (FirstContact::linkMade: everything is asked for). Raises RuntimeError when the port cannot
// be opened (the caller's trap or box reports it; the outage line is written
// here); does nothing without a link object.
void OpenSwitcherSerialPort(ServerContext& ctx);
// Closes the serial port when it is open.
void CloseSwitcherSerialPort(ServerContext& ctx);
bool SwitcherSerialPortOpen(const ServerContext& ctx);

// Starts a non-blocking TCP connection to SwitcherIPAddress:SwitcherIPPort
// from the local address BindAddress (empty or "0.0.0.0": any); nothing in
// demonstration mode. The outcome arrives as wscktSwitcher_Connect; a refused
// or failed attempt changes nothing (the poll cycle's countdown tries again)
// but the outage line. An attempt still under way when the next one starts
// is given up as timed out. A socket the system will not set up (no
// descriptor left, a Bind Address not on this host) is such a failed
// attempt too, told by the system's reason.
// Failure (a port or address the socket cannot take): "Error Connecting to
// Switcher" / "Connection Error", once per outage with its outage line.
void ConnectSwitcher(ServerContext& ctx);
// Closes the switcher socket; SwitcherTcpConnected False; on a TCP link the
// event line "Switcher IP Disconnected".
// Failure: "Error Disconnecting from Switcher" / "Connection Error".
void DisconnectSwitcher(ServerContext& ctx);
// connect True: the switcher has shown it is there; the link counts as up
// (tooltip "Connected" when it was not). connect False: the link is lost;
// when it was up: tooltip "Not Connected", switcher event line "Switcher
// Connection Lost", outside demonstration mode the state counts as
// incomplete again (first contact), an open TCP connection is closed (the
// countdown reconnects; SwitcherReconnected asks for everything once more), and with soft-panel support Status.ndf byte
// 0 is set to 0. Either way link flags 0 and 1 take the new value and the missed-poll count becomes 0. Failure: "Error
// Showing Connection" / "Connection Error".
void Show_Connect(ServerContext& ctx, bool connect);
