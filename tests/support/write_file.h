#pragma once
// Writing a test's input files (the benchmarks, which share
// support/test_support.h, have no GoogleTest to fail).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// Makes data the whole content of the file at path (a file that cannot be
// opened fails the test).
inline void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}
