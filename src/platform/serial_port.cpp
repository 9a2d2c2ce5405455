/*
 * Drives a QSerialPort and turns its signals into numbered events. The setters only store values;
 * open() applies the port number and line settings, so changing those on an open port has no
 * effect until the next open. Received bytes collect in rx, are announced by an event and wait
 * there for input(). A failed open is raised to the caller, while errors the port signals at other
 * times become events through onError. A handler may delete the object during an event, so nothing
 * touches its members after an emit without a check.
 */
#include "platform/serial_port.h"

#include <QPointer>
#include <QSerialPort>

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "base/runtime_error.h"

namespace {

QSerialPort::Parity toQtParity(char p) {
    switch (p) {
    case 'e': return QSerialPort::EvenParity;
    case 'o': return QSerialPort::OddParity;
    case 'm': return QSerialPort::MarkParity;
    case 's': return QSerialPort::SpaceParity;
    default: return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits toQtStopBits(int halfStopBits) {
    switch (halfStopBits) {
    case 3: return QSerialPort::OneAndHalfStop;
    case 4: return QSerialPort::TwoStop;
    default: return QSerialPort::OneStop;
    }
}

// PermissionError covers both missing rights and a device held by another process, so the number
// cannot tell them apart; open() keeps the system's text for that.
int openErrorNumber(QSerialPort::SerialPortError e) {
    switch (e) {
    case QSerialPort::DeviceNotFoundError: return kErrFileNotFound;
    case QSerialPort::PermissionError: return kErrPermissionDenied;
    case QSerialPort::OpenError: return kErrFileAlreadyOpen;
    default: return kErrPathFileAccess;
    }
}

}  // namespace

QString SerialDeviceForPort(int n) {
    if (n < 1) return QString();
    // Port 3 looks at CVN_COM3 first and falls back to /dev/ttyS2; a variable that is set but
    // empty counts as unset.
    const QByteArray var = "CVN_COM" + QByteArray::number(n);
    const QString fromEnv = qEnvironmentVariable(var.constData());
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStringLiteral("/dev/ttyS%1").arg(n - 1);
}

bool ParseSerialSettings(const QString& text, SerialSettings* out) {
    // Empty fields are kept by split, so "9600,,8,1" still has four parts and is refused at the
    // parity check.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return false;
    SerialSettings s;
    bool ok = false;
    s.baudRate = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baudRate <= 0) return false;
    const QString parity = parts[1].trimmed().toLower();
    // The length is checked first because contains() would also accept an empty text or a run of
    // letters such as "eo".
    if (parity.size() != 1 || !QStringLiteral("neoms").contains(parity)) return false;
    s.parity = parity.at(0).toLatin1();
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8) return false;
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.halfStopBits = 2;
    else if (stop == QLatin1String("1.5"))
        s.halfStopBits = 3;
    else if (stop == QLatin1String("2"))
        s.halfStopBits = 4;
    else
        return false;
    // Written only once every field has passed, so a refused text leaves *out untouched; a null
    // out just checks the text.
    if (out) *out = s;
    return true;
}

struct SerialPort::Impl {
    // The port is a child of the owner, so QObject deletes it, after this Impl is gone.
    explicit Impl(SerialPort* owner) : q(owner), port(new QSerialPort(owner)) {}

    SerialPort* q;
    QSerialPort* port;
    int number = 1;
    QString settingsText = QStringLiteral("9600,n,8,1");
    SerialSettings settings;
    // 0 means no limit on received bytes.
    int rxSize = 0;
    int txSize = 0;
    // Received bytes not yet taken with input().
    QByteArray rx;
    // The reason of the last error reported as kCommEventOther.
    QString errorText;
    // The reason the last open failed.
    QString openErrorText;
    // Errors while opening are raised to the caller, not sent as events.
    bool opening = false;
    // Line counters of the driver, where it keeps them (real UARTs do,
    // pseudo-terminals do not): their growth reports overruns.
    bool haveCounters = false;
    serial_icounter_struct counters{};

    // Compares the driver's running totals with the last reading, so each growth is reported once.
    // If the ioctl fails the old totals stay, and the growth shows up at the next reading that
    // succeeds.
    void readCounters(bool& overrun, bool& rxOver) {
        overrun = rxOver = false;
        if (!haveCounters) return;
        serial_icounter_struct now{};
        if (::ioctl(port->handle(), TIOCGICOUNT, &now) != 0) return;
        overrun = now.overrun != counters.overrun;
        rxOver = now.buf_overrun != counters.buf_overrun;
        counters = now;
    }

    void onReadyRead() {
        bool dropped = false;
        const QByteArray data = port->readAll();
        // With a limit of 1024, 1000 bytes held and 100 arriving, 24 are kept and 76 dropped. If
        // the limit was lowered below what is already held, nothing new is added and the held
        // bytes stay.
        if (rxSize > 0 && rx.size() + data.size() > rxSize) {
            rx += data.left(qMax<qsizetype>(0, rxSize - rx.size()));
            dropped = true;
        } else {
            rx += data;
        }
        // The counters are read before any event goes out, because a handler may close the port
        // and its handle with it.
        bool overrun = false, driverOver = false;
        readCounters(overrun, driverOver);
        // A handler that deletes the owner takes this Impl along, so the pointer lives on the
        // stack and is checked before going on.
        QPointer<SerialPort> alive(q);
        if (!rx.isEmpty()) {
            emit q->commEvent(kCommEventReceive);
            if (!alive) return;
        }
        if (overrun) {
            emit q->commEvent(kCommEventOverrun);
            if (!alive) return;
        }
        if (dropped || driverOver) emit q->commEvent(kCommEventRxOver);
    }

    void onError(QSerialPort::SerialPortError e) {
        if (opening || e == QSerialPort::NoError || e == QSerialPort::TimeoutError) return;
        // The text is copied before clearError() resets it.
        errorText = port->errorString();
        port->clearError();
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError) {
            // The device went away or can no longer be read or written
            // (unplugged, hung up, the far end of a pseudo-terminal closed).
            // Left open it would fail again at once, over and over, and keep
            // the loop busy: it is closed, and reported once.
            port->close();  // bytes already received stay for input()
        }
        emit q->commEvent(kCommEventOther);
    }
};

QString SerialPort::errorText() const { return d->errorText; }
QString SerialPort::openErrorText() const { return d->openErrorText; }

SerialPort::SerialPort(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {
    // Parses the default text so that the stored text and the parsed values agree from the start.
    ParseSerialSettings(d->settingsText, &d->settings);
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->onReadyRead(); });
    connect(d->port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) { d->onError(e); });
}

SerialPort::~SerialPort() {
    // The port's signals must not reach a half-destroyed owner.
    d->port->disconnect(this);
    d->port->close();
}

void SerialPort::setPortNumber(int number) { d->number = number; }
int SerialPort::portNumber() const { return d->number; }

void SerialPort::setSettings(const QString& settings) {
    SerialSettings parsed;
    if (!ParseSerialSettings(settings, &parsed)) RaiseRuntimeError(kErrInvalidCall);
    // The text is kept as given, so settings() returns the caller's own spacing and letter case.
    d->settingsText = settings;
    d->settings = parsed;
}

QString SerialPort::settings() const { return d->settingsText; }

// Negative sizes become 0, which for rx lifts the limit. Bytes already held are not trimmed; a new
// limit counts from the next reception.
void SerialPort::setBufferSizes(int rx, int tx) {
    d->rxSize = qMax(0, rx);
    d->txSize = qMax(0, tx);
}

void SerialPort::open() {
    d->openErrorText.clear();
    if (d->port->isOpen()) RaiseRuntimeError(kErrFileAlreadyOpen);
    const QString device = SerialDeviceForPort(d->number);
    if (device.isEmpty()) RaiseRuntimeError(kErrBadFileName);
    QSerialPort* p = d->port;
    p->setPortName(device);
    p->setBaudRate(d->settings.baudRate);
    p->setParity(toQtParity(d->settings.parity));
    // The enumerators equal the number of bits, and parsing admits only 5 to 8, so the cast yields
    // a valid value.
    p->setDataBits(static_cast<QSerialPort::DataBits>(d->settings.dataBits));
    p->setStopBits(toQtStopBits(d->settings.halfStopBits));
    p->setFlowControl(QSerialPort::NoFlowControl);
    p->setReadBufferSize(0);  // the receive limit is applied here, with its event
    // An error signalled inside open() is ignored by onError while this is set, so a failure
    // reaches the caller once, through the raise below.
    d->opening = true;
    const bool ok = p->open(QIODevice::ReadWrite);
    d->opening = false;
    if (!ok) {
        const int number = openErrorNumber(p->error());
        d->openErrorText = p->errorString();
        p->clearError();
        RaiseRuntimeError(number);
    }
    // Bytes left from before an error closed the port are dropped only now, so a failed open keeps
    // them for input().
    d->rx.clear();
    // Takes the present totals as the starting point, so overruns from before this open are not
    // reported.
    d->haveCounters = ::ioctl(p->handle(), TIOCGICOUNT, &d->counters) == 0;
}

void SerialPort::close() {
    d->port->close();
    // Unlike the closing in onError, this discards bytes not yet taken.
    d->rx.clear();
}

bool SerialPort::isOpen() const { return d->port->isOpen(); }

int SerialPort::inBufferCount() const { return static_cast<int>(d->rx.size()); }

QByteArray SerialPort::input() {
    QByteArray out;
    out.swap(d->rx);
    return out;
}

void SerialPort::output(const QByteArray& data) {
    if (!d->port->isOpen()) RaiseRuntimeError(kErrBadFileName);
    if (data.isEmpty()) return;
    if (d->port->write(data) != data.size()) RaiseRuntimeError(kErrPathFileAccess);
}
