/*
 * Turns a schedule into JSON text and back, and moves that text between memory, disk and standard
 * input. Loading reads a bounded number of bytes and hands them to ParseSchedule, which fills a
 * schedule of its own and moves it to the caller's after the last check, so a refused text leaves
 * the caller's value as it was. Saving has WriteSchedule build the whole text before a byte is
 * written. Failures travel in a CScheduleError, cleared on entry and filled at the point of
 * refusal. Two further functions work without files: one builds a schedule from table rows, the
 * other looks for doubtful start times.
 */
#include "schedule_file.h"

#include "clock_sync.h"
#include "wire_trace.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kIsoPattern[] = "9999-99-99T99:99:99";
// sizeof counts the terminating zero, hence the minus one: 19 characters, 14 of them digits. In
// the pattern a 9 stands for any digit, and the other characters stand for themselves.
constexpr int kIsoLength = sizeof kIsoPattern - 1;

// `text` as a JSON string literal, quotes included.
QByteArray JsonString(const QString& text)
{
    // QJsonDocument holds an array or an object, not a lone string, so the text is wrapped in an
    // array and the two brackets are cut off again. This leaves the escaping to Qt.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray JsonTimestamp(const DeviceTimestamp& ts)
{
    return IsValidTimestamp(ts) ? JsonString(FormatIsoTimestamp(ts)) : QByteArrayLiteral("null");
}

// Line and column of the byte before `offset`, where the parser stopped
// (both counted from 1).
void Place(const QByteArray& text, qsizetype offset, CScheduleError& error)
{
    offset = std::clamp<qsizetype>(offset - 1, 0, text.size());
    const QByteArray before = text.left(offset);
    error.line = before.count('\n') + 1;
    error.column = offset - (before.lastIndexOf('\n') + 1) + 1;
}

// A value as an error shows it: one line, at most kShownLength characters.
CScheduleError Describe(CScheduleError::Kind kind, const QJsonValue& value)
{
    constexpr qsizetype kShownLength = 60;
    QString text;
    if (value.isString()) {
        for (const QChar c : value.toString()) {
            if (c == u'\n')
                text += QStringLiteral("\\n");
            else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                text += c;
        }
    } else {
        // Compact output has no line breaks, so an object or array stays on one line too; the
        // wrapping brackets are removed as in JsonString.
        text = QString::fromUtf8(QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    }
    // 59 characters and the ellipsis make up the 60 allowed.
    if (text.size() > kShownLength)
        text = text.left(kShownLength - 1) + QStringLiteral("…");
    CScheduleError error;
    error.kind = kind;
    error.value = text;
    error.valueIsText = value.isString();
    return error;
}

}  // namespace

QString FormatIsoTimestamp(const DeviceTimestamp& ts)
{
    // Room for any field values: six ints of at most 11 characters, five separators and the
    // terminating zero need 72 bytes.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", ts.year, ts.month, ts.day, ts.hour, ts.minute,
                  ts.second);
    return QString::fromLatin1(text);
}

std::optional<DeviceTimestamp> ParseIsoTimestamp(const QString& text)
{
    // This also refuses JSON values that are no strings: ParseSchedule passes their toString(),
    // which is empty. The pattern loop below relies on the length being exact.
    if (text.size() != kIsoLength)
        return std::nullopt;
    int digits[14] = {};
    int n = 0;
    for (int i = 0; i < kIsoLength; ++i) {
        const char16_t c = text[i].unicode();
        if (kIsoPattern[i] == '9') {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            digits[n++] = c - u'0';
        } else if (c != static_cast<char16_t>(kIsoPattern[i])) {
            return std::nullopt;
        }
    }
    const auto field = [&digits](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i)
            v = 10 * v + digits[i];
        return v;
    };
    // The fields are given day first, then month and year, while the digits run year first.
    // "2027-01-02T06:00:00" leaves 20270102060000 in digits, so field(6, 2) is day 2, field(4, 2)
    // month 1 and field(0, 4) year 2027.
    const DeviceTimestamp ts {field(6, 2), field(4, 2), field(0, 4), field(8, 2), field(10, 2), field(12, 2)};
    if (!IsValidTimestamp(ts))
        return std::nullopt;
    return ts;
}

bool IsValidTimestamp(const DeviceTimestamp& ts)
{
    return IsValidDate(ts.year, ts.month, ts.day) && IsValidTime(ts.hour, ts.minute, ts.second);
}

QByteArray WriteSchedule(const CSchedule& schedule, const CScheduleRaw& raw)
{
    QByteArray text = "{\n";
    text += "    \"format\": " + JsonString(QString::fromLatin1(kScheduleFormat)) + ",\n";
    text += "    \"version\": " + QByteArray::number(kScheduleVersion) + ",\n";
    if (!schedule.port.empty())
        text += "    \"port\": " + JsonString(QString::fromStdString(schedule.port)) + ",\n";
    // A missing clock leaves the key out, while a clock that is set but invalid is written as
    // null. ParseSchedule reads both as no clock.
    if (schedule.clock)
        text += "    \"clock\": " + JsonTimestamp(*schedule.clock) + ",\n";
    text += "    \"starts\": [\n";
    for (int i = 0; i < kSlotCount; ++i)
        text += "        " + JsonTimestamp(schedule.starts[i]) + (i + 1 < kSlotCount ? ",\n" : "\n");
    // No line feed or comma yet: which of them follows depends on whether a "raw" object comes
    // next.
    text += "    ]";

    QList<QByteArray> rawLines;
    if (schedule.clock && !IsValidTimestamp(*schedule.clock) && !raw.clock.empty())
        rawLines.append("        \"clock\": " + JsonString(QString::fromStdString(EscapeWireBytes(raw.clock))));
    for (int i = 0; i < kSlotCount; ++i) {
        if (!IsValidTimestamp(schedule.starts[i]) && !raw.starts[i].empty())
            rawLines.append("        \"" + QByteArray::number(i) +
                            "\": " + JsonString(QString::fromStdString(EscapeWireBytes(raw.starts[i]))));
    }
    if (!rawLines.isEmpty())
        text += ",\n    \"raw\": {\n" + rawLines.join(",\n") + "\n    }";
    text += "\n}\n";
    return text;
}

namespace {

// The first key that an object of `text` (valid JSON) holds twice, and where
// it stands; the parser would silently keep its last value.
std::optional<std::pair<QString, qsizetype>> DuplicateKey(const QByteArray& text)
{
    // One entry per open object or array, so equal keys in different objects do not clash.
    // expectKey is set after an opening brace or a comma in an object and cleared by the key,
    // which tells keys from string values.
    struct Level {
        bool object = false;
        bool expectKey = false;
        QSet<QString> keys;
    };
    QList<Level> levels;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            levels.append(Level {c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.isEmpty())
                levels.removeLast();
        } else if (c == ',') {
            if (!levels.isEmpty() && levels.last().object)
                levels.last().expectKey = true;
        } else if (c == '"') {
            const qsizetype start = i;
            // Runs to the closing quote, stepping over the character after a backslash so that an
            // escaped quote does not end the string. Strings that are values are skipped this way
            // too, so braces and commas inside them do not disturb the levels.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
            if (levels.isEmpty() || !levels.last().expectKey)
                continue;
            levels.last().expectKey = false;
            // The key as the parser reads it, escapes and all.
            const QJsonDocument one = QJsonDocument::fromJson("[" + text.mid(start, i - start + 1) + "]");
            const QString key = one.array().at(0).toString();
            if (levels.last().keys.contains(key))
                return std::make_pair(key, start);
            levels.last().keys.insert(key);
        }
    }
    return std::nullopt;
}

}  // namespace

bool ParseSchedule(const QByteArray& text, CSchedule& out, CScheduleError& error)
{
    using Kind = CScheduleError::Kind;
    error = {};
    if (text.size() > kMaxScheduleFileSize) {
        error.kind = Kind::TooLarge;
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // A document holds an object or an array: a lone string, number,
        // true, false or null is valid JSON all the same, just no schedule.
        QJsonParseError scalarError;
        // In brackets, 42 becomes an array of one value and is reported as NotObject. Empty text
        // gives no value and "1,2" gives two, so both stay NotJson.
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']', &scalarError);
        if (scalarError.error == QJsonParseError::NoError && wrapped.array().size() == 1) {
            error.kind = Kind::NotObject;
            return false;
        }
        error.kind = Kind::NotJson;
        Place(text, parseError.offset, error);
        return false;
    }
    if (!document.isObject()) {
        error.kind = Kind::NotObject;
        return false;
    }
    // Must come after the parse, since DuplicateKey relies on valid JSON. The 1 added to the
    // offset makes up for the one Place subtracts, so the position is that of the key's opening
    // quote.
    if (const auto duplicate = DuplicateKey(text)) {
        error.kind = Kind::DuplicateKey;
        error.key = duplicate->first;
        Place(text, duplicate->second + 1, error);
        return false;
    }
    const QJsonObject root = document.object();
    for (const char* key : {"format", "version", "starts"}) {
        if (!root.contains(QLatin1String(key))) {
            error.kind = Kind::MissingKey;
            error.key = QLatin1String(key);
            return false;
        }
    }
    const QJsonValue format = root.value(QLatin1String("format"));
    if (format.toString() != QLatin1String(kScheduleFormat)) {
        error = Describe(Kind::WrongFormat, format);
        return false;
    }
    const QJsonValue version = root.value(QLatin1String("version"));
    // Compared as a double, so that 1.0 passes but 1.5 is not cut down to 1; the string "1" is
    // refused by the type check.
    if (!version.isDouble() || version.toDouble() != kScheduleVersion) {
        error = Describe(Kind::WrongVersion, version);
        return false;
    }

    CSchedule schedule;
    const QJsonValue port = root.value(QLatin1String("port"));
    if (port.isString()) {
        schedule.port = port.toString().toStdString();
    } else if (!port.isUndefined() && !port.isNull()) {
        error = Describe(Kind::PortNotText, port);
        return false;
    }
    const QJsonValue clock = root.value(QLatin1String("clock"));
    if (!clock.isUndefined() && !clock.isNull()) {
        schedule.clock = ParseIsoTimestamp(clock.toString());
        if (!schedule.clock) {
            error = Describe(Kind::BadClock, clock);
            return false;
        }
    }

    const QJsonValue starts = root.value(QLatin1String("starts"));
    if (!starts.isArray()) {
        error = Describe(Kind::StartsNotArray, starts);
        return false;
    }
    const QJsonArray list = starts.toArray();
    // An exact count here keeps list[i] within range in the loop below.
    if (list.size() != kSlotCount) {
        error.kind = Kind::StartsCount;
        error.count = list.size();
        return false;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        const std::optional<DeviceTimestamp> ts = ParseIsoTimestamp(list[i].toString());
        if (!ts) {
            error = Describe(Kind::BadStart, list[i]);
            // Set after Describe, whose result replaces the whole error.
            error.count = i;
            return false;
        }
        schedule.starts[i] = *ts;
    }
    out = std::move(schedule);
    return true;
}

namespace {

// Why `path` could not be read or, with `save`, written, where it is one of
// the usual reasons. Asked after the failure, for the message alone.
SystemCause FileCause(const QString& path, const QFileDevice& file, bool save)
{
    // The file's own error is asked first; the checks below look at the path again and can merely
    // infer a cause. A "-" names no path, so it ends before them.
    if (file.error() == QFileDevice::PermissionsError)
        return SystemCause::AccessDenied;
    if (path == QLatin1String("-"))
        return SystemCause::Other;
    const QFileInfo info(path);
    if (info.isDir())
        return SystemCause::IsFolder;
    if (save) {
        // QSaveFile writes a temporary file beside the target and then renames it, so the folder
        // has to exist and be writable even when the target is already there.
        const QFileInfo folder(info.absolutePath());
        if (!folder.isDir())
            return SystemCause::NotFound;
        if (!folder.isWritable() || (info.exists() && !info.isWritable()))
            return SystemCause::AccessDenied;
        return SystemCause::Other;
    }
    if (!info.exists())
        return SystemCause::NotFound;
    if (!info.isReadable())
        return SystemCause::AccessDenied;
    return SystemCause::Other;
}

}  // namespace

bool LoadScheduleFile(const QString& path, CSchedule& out, CScheduleError& error)
{
    using Kind = CScheduleError::Kind;
    error = {};
    QFile file;
    bool opened = false;
    if (path == QLatin1String("-"))
        opened = file.open(stdin, QIODevice::ReadOnly);
    else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        error.kind = Kind::CannotOpen;
        error.file = path;
        error.system = file.errorString();
        error.cause = FileCause(path, file, false);
        return false;
    }
    // Read to its end (a pipe gives what has been written so far on each
    // read); one byte more than allowed tells a file that is too large.
    QByteArray text;
    // With the limit of 65536 bytes the loop stops at 65537 at the latest, and ParseSchedule then
    // reports TooLarge by the size alone.
    while (text.size() <= kMaxScheduleFileSize) {
        const QByteArray chunk = file.read(kMaxScheduleFileSize + 1 - text.size());
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    // An empty chunk ends the loop at the end of the input and on a failed read alike; the error
    // state tells them apart.
    if (file.error() != QFileDevice::NoError) {
        error.kind = Kind::CannotRead;
        error.file = path;
        error.system = file.errorString();
        error.cause = FileCause(path, file, false);
        return false;
    }
    if (!ParseSchedule(text, out, error)) {
        // Set afterwards, because ParseSchedule clears the error when it starts.
        error.file = path;
        return false;
    }
    return true;
}

bool SaveScheduleFile(const QString& path, const CSchedule& schedule, CScheduleError& error)
{
    error = {};
    QSaveFile file(path);
    const QByteArray text = WriteSchedule(schedule);
    // The steps run in this order and stop at the first failure. Without a successful commit the
    // target is not replaced, and a short write counts as a failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error.kind = CScheduleError::Kind::CannotSave;
        error.file = path;
        error.system = file.errorString();
        error.cause = FileCause(path, file, true);
        return false;
    }
    return true;
}

CSchedule ScheduleFromRows(const std::array<DeviceTimestamp, kSlotCount + 1>& rows, std::string port)
{
    CSchedule schedule;
    std::copy_n(rows.begin(), kSlotCount, schedule.starts.begin());
    // The clock is set even when the last row is no valid time; WriteSchedule then writes null for
    // it.
    schedule.clock = rows[kSlotCount];
    schedule.port = std::move(port);
    return schedule;
}

std::vector<CStartDoubt> DoubtfulStarts(const std::array<DeviceTimestamp, kSlotCount>& starts,
                                        std::chrono::local_seconds now)
{
    using Kind = CStartDoubt::Kind;
    std::vector<CStartDoubt> doubts;
    // Filled for all slots before any is judged; an invalid start stays empty and takes no part in
    // the comparisons.
    std::array<std::optional<std::chrono::local_seconds>, kSlotCount> at;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const DeviceTimestamp& ts = starts[static_cast<size_t>(slot)];
        if (IsValidTimestamp(ts))
            at[static_cast<size_t>(slot)] = ToLocalSeconds(ts);
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const auto& t = at[static_cast<size_t>(slot)];
        if (!t)
            continue;
        std::optional<CStartDoubt> doubt;
        // Both limits are strict: a start exactly at now, or exactly 366 days ahead, raises no
        // doubt here.
        if (*t < now)
            doubt = CStartDoubt{Kind::Past, slot, 0};
        else if (*t > now + kFarAhead)
            doubt = CStartDoubt{Kind::FarAhead, slot, 0};
        // Runs from slot 0, so a time that occurs three times is reported against its first
        // occurrence. An empty entry never equals t, which holds a value.
        for (int earlier = 0; !doubt && earlier < slot; ++earlier) {
            if (at[static_cast<size_t>(earlier)] == t)
                doubt = CStartDoubt{Kind::Duplicate, slot, earlier};
        }
        // Compares with the slot directly above and skips the check if that one is empty. With
        // future starts on days 20, 15 and 20, slot 1 is out of order against slot 0, and slot 2
        // is a duplicate of slot 0.
        if (!doubt && slot > 0 && at[static_cast<size_t>(slot - 1)] && *t < *at[static_cast<size_t>(slot - 1)])
            doubt = CStartDoubt{Kind::OutOfOrder, slot, slot - 1};
        if (doubt)
            doubts.push_back(*doubt);
    }
    return doubts;
}
