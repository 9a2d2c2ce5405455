#pragma once
// The serial link to the switcher over QSerialPort, raising the classic
// communication event codes.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class SerialPort : public QObject {
    Q_OBJECT
public:
    // Communication event codes.
    static constexpr int kCommEventReceive = 2;     // data received
    static constexpr int kCommEventOverrun = 1006;  // overrun
    static constexpr int kCommEventRxOver = 1008;   // receive buffer overflow
    static constexpr int kCommEventOther = 1010;    // any other error

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    void setPortNumber(int number);
    int portNumber() const;
    // "57600,n,8,1" style; applied at open. A text that does not parse
    // raises runtime error 5 and keeps the settings as they were.
    void setSettings(const QString& settings);
    QString settings() const;
    // Receive buffer: bytes beyond rx that are not taken with input() are
    // dropped and reported as kCommEventRxOver. Transmit size is kept for
    // reference; output is queued without limit.
    void setBufferSizes(int rx, int tx);

    // Opens the device of the port number. Raises a runtime error when the
    // port does not exist or is in use (or is open already).
    void open();
    // The system's reason the last open() failed to open the device
    // ("Permission denied", "No such file or directory"); empty after an
    // open that succeeded or did not reach the device.
    QString openErrorText() const;
    void close();
    bool isOpen() const;

    int inBufferCount() const;
    // Everything waiting, as one byte string.
    QByteArray input();
    // Queues bytes for sending; the caller does not wait. Raises a runtime
    // error when the port is not open.
    void output(const QByteArray& data);
    // The system's reason for the last kCommEventOther ("Input/output
    // error"); empty before the first.
    QString errorText() const;

signals:
    // Emitted from the event loop: kCommEventReceive when bytes are waiting, and
    // after it any error the same reception met. A device that goes away or
    // fails to read or write gives one kCommEventOther and is closed.
    void commEvent(int code);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The device of serial port number n ("COM n"): $CVN_COM<n> when set, else
// /dev/ttyS<n-1>. Empty for numbers below 1.
QString SerialDeviceForPort(int n);

// The line settings of a settings text "baud,parity,data bits,stop bits":
// parity n(one), e(ven), o(dd), m(ark) or s(pace); 5 to 8 data bits; stop
// bits 1, 1.5 or 2.
struct SerialSettings {
    qint32 baudRate = 9600;
    char parity = 'n';
    int dataBits = 8;
    // Stop bits times two: 2 = one, 3 = one and a half, 4 = two.
    int halfStopBits = 2;
};
bool ParseSerialSettings(const QString& text, SerialSettings* out);
