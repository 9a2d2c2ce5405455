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
    static constexpr int comEvReceive = 2;       // data received
    static constexpr int comEventOverrun = 1006;  // overrun
    static constexpr int comEventRxOver = 1008;   // receive buffer overflow
    static constexpr int comEventOther = 1010;    // any other error

    explicit SerialPort(QObject* parent = nullptr);
    ~SerialPort() override;

    void setPortNumber(int number);
    int portNumber() const;
    // "57600,n,8,1" style; applied at open.
    void setSettings(const QString& settings);
    QString settings() const;
    void setBufferSizes(int rx, int tx);

    // Opens the device of the port number. Raises a runtime error when the
    // port does not exist or is in use.
    void open();
    void close();
    bool isOpen() const;

    int inBufferCount() const;
    // Everything waiting, as one byte string.
    QByteArray input();
    // Queues bytes for sending; the caller does not wait.
    void output(const QByteArray& data);

signals:
    void commEvent(int code);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The device of serial port number n ("COM n"): $CVN_COM<n> when set, else
// /dev/ttyS<n-1>.
QString SerialDeviceForPort(int n);
