#pragma once

// What tiklo-cli's commands share for their output.

#include "commands.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

// What a command (on one unit) leaves to be printed: kept whole, so that the
// results of several units, run at once, are printed one after another.
struct CliOutput {
    QByteArray out;
    QByteArray err;

    void Line(const QString& line) { out += line.toUtf8() + '\n'; }
    void Json(const QJsonValue& value)
    {
        out += (value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject()))
                   .toJson(QJsonDocument::Indented);
    }
    // One line on standard error; returns `code`.
    int Fail(int code, const QString& line)
    {
        err += "tiklo-cli: " + line.toUtf8() + '\n';
        return code;
    }
    void Note(const QString& line) { Fail(kExitOk, line); }
    // Prints what is kept, standard output first, or hands it to `capture`.
    void PrintAndClear(CCliCapture* capture)
    {
        if (capture) {
            capture->out += out;
            capture->err += err;
        } else {
            std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()), stdout);
            std::fflush(stdout);
            std::fwrite(err.constData(), 1, static_cast<std::size_t>(err.size()), stderr);
        }
        out.clear();
        err.clear();
    }
};

// A device path as the user reads it.
inline QString PathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

inline double Tenths(double ms)
{
    return std::round(ms * 10.0) / 10.0;
}

inline double Ms(std::chrono::microseconds us)
{
    return static_cast<double>(us.count()) / 1000.0;
}
