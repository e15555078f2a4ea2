// The main window and the About box: structure from the templates, picker
// formats, window menu, ending, and text that fits at any font size.

#include "a11y_events.h"
#include "about_dialog.h"
#include "clock_row.h"
#include "dialog_templates.h"
#include "language.h"
#include "main_window.h"
#include "message_box.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "qt_options.h"
#include "quiet_cursor.h"
#include "status_line.h"
#include "template_layout.h"

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Id = ControlId;

// The window's deferred start-up would open the port dialog at the event
// loop's next turn after the window is shown; the tests here are about the
// window itself.
void HoldStartUp(CStartTimerDlg& dlg)
{
    // The timer is found by its object name, so the name here has to match the one the window
    // gives it. Callers run this straight after show(), before an event loop can let the 50 ms
    // pass. QVERIFY returns from this helper only: with no timer found the test is marked as
    // failed, but the caller's body goes on.
    auto* timer = dlg.findChild<QTimer*>(QStringLiteral("startTimer"));
    QVERIFY(timer);
    timer->stop();
}

// Texts come in the order of the child list, which is the order of creation. structure() compares
// the whole list and windowLanguage() takes the first entry as the clock label, so both rely on
// that order. Labels nested inside other controls are left out by the direct-children search.
QStringList LabelTexts(const QWidget& dialog)
{
    QStringList texts;
    for (const QLabel* label : dialog.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A label that shows a pixmap has an empty text, as has a label not filled in yet; neither
        // may count as a text of the dialog.
        if (!label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// Every control of a dialog built from a template, in template order.
QList<QWidget*> TemplateWidgets(const QWidget& dialog)
{
    QList<QWidget*> widgets;
    for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // property() gives an invalid QVariant when the property was never set, so this asks
        // whether the index is there and not what it is. A control with index 0 still passes,
        // while children without the mark are left out.
        if (child->property("tikloTemplateIndex").isValid())
            widgets << child;
    }
    return widgets;
}

// Answers modal dialogs and pop-up menus while a test waits in a nested loop.
class CModalWatcher : public QObject {
public:
    // Polls every 5 ms for a pop-up or a modal widget and hands it to a callback. The poll needs a
    // running event loop, which a modal dialog's own nested loop provides, so the watcher must
    // exist before the call that blocks. onModal has no default and is called without a check, so
    // it has to be callable. A callback should close what it is given, or the next poll passes it
    // the same widget again.
    explicit CModalWatcher(std::function<void(QWidget*)> onModal, std::function<void(QMenu*)> onPopup = {})
        : m_onModal(std::move(onModal)), m_onPopup(std::move(onPopup))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            // The pop-up is looked at before the modal widget, because a menu can be open on top
            // of a dialog and has to go first. A pop-up that is no QMenu, such as a calendar,
            // gives null here and falls through to the modal check.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                if (m_onPopup)
                    m_onPopup(menu);
                else
                    menu->close();
            } else if (QWidget* modal = QApplication::activeModalWidget()) {
                m_onModal(modal);
            }
        });
        m_poll.start(5);
    }

private:
    QTimer m_poll;
    std::function<void(QWidget*)> m_onModal;
    std::function<void(QMenu*)> m_onPopup;
};

// Counts the About boxes that open and closes each one.
struct AboutCounter {
    // Handed to CModalWatcher through a lambda that captures it by reference. Passed directly, it
    // would be copied into the std::function and the test's own count would stay 0.
    int count = 0;
    QStringList captions;
    void operator()(QWidget* modal)
    {
        // Only About boxes are counted, but the caption of any modal widget is kept, so an
        // unexpected dialog shows up in captions without raising count.
        if (qobject_cast<CAboutDlg*>(modal))
            ++count;
        captions << modal->windowTitle();
        // The cast is not checked, so this counter is for tests whose modal widgets are all
        // QDialogs. reject() ends the dialog's nested loop and lets the blocked call return.
        qobject_cast<QDialog*>(modal)->reject();
    }
};

// The computer's clock standing where the test puts it: the clock row's
// timer still runs on real time, but what the row shows and when it next
// wakes follow from this clock alone.
class CSetClock final : public CWaitClock {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void SleepFor(Clock::duration d) override { Monotonic().SleepFor(d); }
    LocalTime LocalAt(Clock::time_point) override { return m_at; }
    // 10:00:00 plus `ms` on 1 March 2030.
    void Set(int ms)
    {
        using namespace std::chrono;
        m_at = LocalTime(local_days(year(2030) / 3 / 1)) + hours(10) + milliseconds(ms);
    }

private:
    LocalTime m_at;
};

// The window with the status line's time of day in reach.
class CStatusTimeDlg : public CStartTimerDlg {
public:
    using CStartTimerDlg::CStartTimerDlg;
    using CStartTimerDlg::TimeOfDayNow;
};

// The window with the clock row's tick in reach.
class CTickDlg : public CStartTimerDlg {
public:
    using CStartTimerDlg::CStartTimerDlg;
    using CStartTimerDlg::OnClockTick;
};

// Counts the paints of the widgets it watches.
struct CPaintCount : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The clock row on a window of its own: the row's two pickers stand in for
// the main window's.
struct CClockRowRun {
    CClockRowRun() : date(new QWidget(&window)), time(new QWidget(&window)), row(clock, date, time)
    {
        QObject::connect(&row, &CClockRow::Ticked, &window,
                         [this](const DeviceTimestamp& value) { ticks.push_back(value.second); });
    }
    QTimer& Timer() { return *row.findChild<QTimer*>(QStringLiteral("clockRowTimer")); }

    CSetClock clock;
    QWidget window;
    QWidget* date;
    QWidget* time;
    CClockRow row;
    std::vector<int> ticks;  // the seconds shown
};

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A message box would wait for a person; record instead.
        SetMessagePresenter([](QWidget*, const ShownMessage&) {});
    }
    // Runs after each test function and each data row, a failed one included, so the presenter set
    // in init() does not stay behind.
    void cleanup() { SetMessagePresenter({}); }

    // The status line tells a time of day as the pickers show one: 12-hour
    // with AM/PM where the locale has it.
    void statusTimeAsPickers_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("hour");
        QTest::newRow("Czech") << QStringLiteral("cs_CZ") << QStringLiteral("21");
        QTest::newRow("English, AM/PM") << QStringLiteral("en_US") << QStringLiteral("9");
        QTest::newRow("English, 24 hours") << QStringLiteral("en_GB") << QStringLiteral("21");
    }
    void statusTimeAsPickers()
    {
        QFETCH(QString, locale);
        QFETCH(QString, hour);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        {
            CSetClock clock;
            clock.Set(((11 * 60 + 45) * 60 + 42) * 1000);  // 21:45:42
            CStatusTimeDlg dlg(clock);
            QTimeEdit* picker = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK);
            picker->setTime(QTime(21, 45, 42));
            const QString shown = dlg.TimeOfDayNow();
            QCOMPARE(shown, picker->text());
            QVERIFY2(shown.startsWith(hour + QStringLiteral(":45:42")), qPrintable(shown));
        }
        QLocale::setDefault(before);
    }

    // The row shows the second at once, then wakes once a second, just after
    // each edge of the computer's clock, whatever the phase it started at.
    void clockRowOnTheEdge()
    {
        CClockRowRun run;
        run.window.show();
        run.clock.Set(250);
        run.row.Start();
        QCOMPARE(run.ticks, std::vector<int> {0});
        QVERIFY(run.Timer().isActive());
        QVERIFY(run.Timer().isSingleShot());
        QCOMPARE(run.Timer().interval(), 751);

        // Woken just after the edge: the next second, and a whole second to the next edge.
        run.clock.Set(1001);
        QSignalSpy ticked(&run.row, &CClockRow::Ticked);
        QVERIFY(ticked.wait(5000));
        QCOMPARE(run.ticks, (std::vector<int> {0, 1}));
        QCOMPARE(run.Timer().interval(), 1000);
        run.clock.Set(2000 + 999);
        QVERIFY(ticked.wait(5000));
        QCOMPARE(run.ticks, (std::vector<int> {0, 1, 2}));
        QCOMPARE(run.Timer().interval(), 2);  // the edge is 1 ms off
    }

    // Hidden or minimised, the window shows nothing: the row's timer stands.
    // Back, the row shows the second at once and wakes on the edges again.
    void clockRowStandsWhileAway_data()
    {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }
    void clockRowStandsWhileAway()
    {
        QFETCH(bool, minimise);
        CClockRowRun run;
        run.window.show();
        run.clock.Set(250);
        run.row.Start();
        QVERIFY(run.Timer().isActive());

        if (minimise)
            run.window.setWindowState(Qt::WindowMinimized);
        else
            run.window.hide();
        QVERIFY(!run.Timer().isActive());
        QVERIFY(run.row.Running());
        QCOMPARE(run.ticks, std::vector<int> {0});

        run.clock.Set(7500);
        if (minimise)
            run.window.setWindowState(Qt::WindowNoState);
        else
            run.window.show();
        QCOMPARE(run.ticks, (std::vector<int> {0, 7}));
        QVERIFY(run.Timer().isActive());
        QCOMPARE(run.Timer().interval(), 501);

        // Stopped while away, the row stays stopped when the window is back.
        run.window.hide();
        run.row.Stop();
        run.window.show();
        QVERIFY(!run.Timer().isActive());
        QCOMPARE(run.ticks, (std::vector<int> {0, 7}));
    }

    // A tick puts only what changed into the clock row: the time picker
    // repaints each second, the date picker when the day changes.
    void clockRowRepaintsWhatChanged()
    {
        CTickDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QDateEdit* date = dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK);
        QTimeEdit* time = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK);
        date->show();
        time->show();
        CPaintCount datePaints;
        CPaintCount timePaints;
        date->installEventFilter(&datePaints);
        time->installEventFilter(&timePaints);
        dlg.OnClockTick({31, 12, 2029, 23, 59, 58});
        QTRY_VERIFY(datePaints.count > 0 && timePaints.count > 0);

        const int dateShown = datePaints.count;
        const int timeShown = timePaints.count;
        dlg.OnClockTick({31, 12, 2029, 23, 59, 59});
        QTRY_VERIFY(timePaints.count > timeShown);
        QCOMPARE(datePaints.count, dateShown);
        QCOMPARE(time->time(), QTime(23, 59, 59));

        dlg.OnClockTick({1, 1, 2030, 0, 0, 0});
        QTRY_VERIFY(datePaints.count > dateShown);
        QCOMPARE(date->date(), QDate(2030, 1, 1));
        QCOMPARE(time->time(), QTime(0, 0, 0));
    }

    // Left alone, the text cursor stops blinking; a key brings the blinking
    // back, and the desktop's period is restored when the program ends.
    void cursorStillWhenIdle()
    {
        const int flashTime = QApplication::cursorFlashTime();
        QVERIFY(flashTime > 0);
        QLineEdit edit;
        edit.show();
        {
            const CQuietCursor cursor(50);
            QVERIFY(cursor.Blinking());
            QTRY_VERIFY(!cursor.Blinking());
            QCOMPARE(QApplication::cursorFlashTime(), 0);
            QTest::keyClick(&edit, Qt::Key_A);
            QVERIFY(cursor.Blinking());
            QCOMPARE(QApplication::cursorFlashTime(), flashTime);
            QTRY_VERIFY(!cursor.Blinking());
        }
        QCOMPARE(QApplication::cursorFlashTime(), flashTime);
    }

    void structure()
    {
        CStartTimerDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Tiklo"));
        const Qt::WindowFlags flags = dlg.windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        const struct {
            ControlId id;
            const char* text;
            bool isDefault;
        } buttons[] = {{Id::Set, "&Nastav", false}, {Id::Load, "Nač&ti", false}, {Id::Ok, "&Konec", true}, {Id::About, "&About", false}};
        for (const auto& b : buttons) {
            auto* button = qobject_cast<QPushButton*>(dlg.Control(b.id));
            QVERIFY2(button, b.text);
            QCOMPARE(button->text(), QString::fromUtf8(b.text));
            QCOMPARE(button->isDefault(), b.isDefault);
        }
        QCOMPARE(dlg.Control(ControlId(kStaticId)), nullptr);
        QCOMPARE(dlg.Control(ControlId(4242)), nullptr);

        QCOMPARE(LabelTexts(dlg), (QStringList{QStringLiteral("Aktuální čas:"), QStringLiteral("Start 1:"),
                                               QStringLiteral("Start 2:"), QStringLiteral("Start 3:"),
                                               QStringLiteral("Start 4:"), QStringLiteral("Start 5:"),
                                               QStringLiteral("Start 6:"), QStringLiteral("Start 7:")}));

        // Pickers: formats, range and kind of every one; all start hidden,
        // also once the window is on screen.
        const QLocale locale;
        const QString dateFormat = PickerDateFormat(locale.dateFormat(QLocale::ShortFormat));
        const QString timeFormat = PickerTimeFormat(locale.timeFormat(QLocale::ShortFormat));
        dlg.show();
        HoldStartUp(dlg);
        QVERIFY(!dlg.windowIcon().isNull());
        for (int row = 0; row < CStartTimerDlg::kRowCount; ++row) {
            QDateEdit* date = dlg.DateCtrl(row);
            QTimeEdit* time = dlg.TimeCtrl(row);
            QVERIFY(date && time);
            QVERIFY(date->isHidden());
            QVERIFY(time->isHidden());
            QCOMPARE(date->displayFormat(), dateFormat);
            QVERIFY(date->calendarPopup());
            QCOMPARE(date->minimumDate(), QDate(100, 1, 1));
            QCOMPARE(date->maximumDate(), QDate(9999, 12, 31));
            QCOMPARE(time->displayFormat(), timeFormat);
            QCOMPARE(time->buttonSymbols(), QAbstractSpinBox::UpDownArrows);
        }
        for (QPushButton* button : dlg.findChildren<QPushButton*>())
            QVERIFY(button->isVisible());
    }

    // The ids are not in row order: the table is the binding. Each label
    // stands left of its row, the clock row on top.
    void rowBinding_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("dateId");
        QTest::addColumn<int>("timeId");
        QTest::addColumn<QString>("label");
        const auto ids = [](ControlId date, ControlId time, int row, const char* label) {
            QTest::newRow(label) << row << int(date) << int(time) << QString::fromUtf8(label);
        };
        ids(Id::ClockDate, Id::ClockTime, CStartTimerDlg::ROW_CLOCK, "Aktuální čas:");
        ids(Id::Start1Date, Id::Start1Time, 0, "Start 1:");
        ids(Id::Start2Date, Id::Start2Time, 1, "Start 2:");
        ids(Id::Start3Date, Id::Start3Time, 2, "Start 3:");
        ids(Id::Start4Date, Id::Start4Time, 3, "Start 4:");
        ids(Id::Start5Date, Id::Start5Time, 4, "Start 5:");
        ids(Id::Start6Date, Id::Start6Time, 5, "Start 6:");
        ids(Id::Start7Date, Id::Start7Time, 6, "Start 7:");
    }
    void rowBinding()
    {
        QFETCH(int, row);
        QFETCH(int, dateId);
        QFETCH(int, timeId);
        QFETCH(QString, label);
        CStartTimerDlg dlg;
        QCOMPARE(static_cast<QWidget*>(dlg.DateCtrl(row)), dlg.Control(ControlId(dateId)));
        QCOMPARE(static_cast<QWidget*>(dlg.TimeCtrl(row)), dlg.Control(ControlId(timeId)));

        const QRect date = dlg.DateCtrl(row)->geometry();
        const QRect time = dlg.TimeCtrl(row)->geometry();
        QVERIFY(date.right() < time.left());
        QCOMPARE(date.top(), time.top());
        QLabel* text = nullptr;
        for (QLabel* candidate : dlg.findChildren<QLabel*>()) {
            if (candidate->text() == label)
                text = candidate;
        }
        QVERIFY(text);
        QVERIFY(text->geometry().right() < date.left());
        QVERIFY(text->geometry().top() >= date.top() && text->geometry().bottom() <= date.bottom());
        if (row != CStartTimerDlg::ROW_CLOCK)
            QVERIFY(date.top() > dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->geometry().bottom());
        if (row > 0 && row < CStartTimerDlg::ROW_CLOCK)
            QVERIFY(date.top() > dlg.DateCtrl(row - 1)->geometry().top());
    }

    // Tab goes down the rows, then the buttons as they stand from the top.
    void tabOrder()
    {
        CStartTimerDlg dlg;
        const QList<ControlId> expected{
            Id::ClockDate,  Id::ClockTime,  Id::Start1Date, Id::Start1Time, Id::Start2Date, Id::Start2Time,
            Id::Start3Date, Id::Start3Time, Id::Start4Date, Id::Start4Time, Id::Start5Date, Id::Start5Time,
            Id::Start6Date, Id::Start6Time, Id::Start7Date, Id::Start7Time, Id::About,      Id::Load,
            Id::Set,        Id::Ok};
        QList<ControlId> chain;
        QWidget* w = dlg.Control(expected.first());
        do {
            if (TemplateControlId(w) != kStaticId && (w->focusPolicy() & Qt::TabFocus))
                chain << ControlId(TemplateControlId(w));
            w = w->nextInFocusChain();
        } while (w != dlg.Control(expected.first()));
        QCOMPARE(chain, expected);
        QList<ControlId> fromTop = expected.mid(16);
        std::sort(fromTop.begin(), fromTop.end(),
                  [&dlg](ControlId a, ControlId b) { return dlg.Control(a)->y() < dlg.Control(b)->y(); });
        QCOMPARE(fromTop, expected.mid(16));
    }

    // What a screen reader is told: every picker by its row and kind, the row
    // label as the date picker's label, the buttons by their texts, and the
    // status line as a status bar whose changes are announced.
    void accessibleNames_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::newRow("clock") << int(CStartTimerDlg::ROW_CLOCK) << QStringLiteral("Aktuální čas – datum")
                               << QStringLiteral("Aktuální čas – čas");
        QTest::newRow("start 1") << 0 << QStringLiteral("Start 1 – datum") << QStringLiteral("Start 1 – čas");
        QTest::newRow("start 7") << 6 << QStringLiteral("Start 7 – datum") << QStringLiteral("Start 7 – čas");
    }
    void accessibleNames()
    {
        QFETCH(int, row);
        QFETCH(QString, date);
        QFETCH(QString, time);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        dlg.DateCtrl(row)->setVisible(true);
        dlg.TimeCtrl(row)->setVisible(true);
        QAccessibleInterface* dateAcc = QAccessible::queryAccessibleInterface(dlg.DateCtrl(row));
        QAccessibleInterface* timeAcc = QAccessible::queryAccessibleInterface(dlg.TimeCtrl(row));
        QVERIFY(dateAcc && timeAcc);
        QCOMPARE(dateAcc->text(QAccessible::Name), date);
        QCOMPARE(timeAcc->text(QAccessible::Name), time);
        QCOMPARE(timeAcc->role(), QAccessible::SpinBox);
        QVERIFY(dateAcc->text(QAccessible::Description).isEmpty());
        const auto labels = dateAcc->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), date.section(QStringLiteral(" – "), 0, 0) + u':');

        QAccessibleInterface* about = QAccessible::queryAccessibleInterface(dlg.Control(Id::About));
        QCOMPARE(about->role(), QAccessible::Button);
        QCOMPARE(about->text(QAccessible::Name), QStringLiteral("About"));
        QCOMPARE(QKeySequence(about->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                                  .value(0)),
                 QKeySequence(QStringLiteral("Alt+A")));
    }

    // The status line shows its whole text: too long for the window it wraps,
    // a device path at its "/", "-" and "_" too, and the window grows by the
    // lines it needs, the note below it as well; each line of the label fits
    // its width, and nothing is left to a tooltip. Run once at scale 1 and
    // once with QT_SCALE_FACTOR=2 (test_main_window_scale2), where the
    // fonts' widths round differently.
    void statusLineWhole_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("activity");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("note");
        const QString byId = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
        const QString drift = QStringLiteral("Hodiny jednotky: +6 ms (±3 ms), +6 ms za 2 h 10 min od nastavení, "
                                             "tj. +0,8 ± 0,4 ppm; 10 ms mimo kolem 15.12. 13:50");
        const QString set = QStringLiteral("Hodiny jednotky se lišily o +37 s; nastaveny. (hodiny jednotky jsou po "
                                           "nastavení o +12 ms mimo; nastavte je znovu)");
        const QString history = QStringLiteral("Historie hodin jednotky se nepoužije: soubor "
                                               "/home/uzivatel/.local/share/Tiklo/history.sqlite zapsala novější "
                                               "verze Tikla (verze 3); použijte novější Tiklo.");
        const QString clockNote = QStringLiteral("Synchronizaci hodin počítače nelze ověřit (časový server "
                                                 "ntp.nic.cz.example.org); zkontrolujte nastavení času.");
        QTest::newRow("short") << QStringLiteral("COM5") << QStringLiteral("Načteno 12:00:00") << QString() << QString();
        QTest::newRow("long path") << byId << QStringLiteral("Načteno 12:00:00") << QString() << QString();
        QTest::newRow("path longer than the line")
            << byId + QStringLiteral("-") + QString(40, u'x') << QStringLiteral("Jednotka odpojena; zapojte ji znovu do stejného portu.") << QString()
            << QString();
        QTest::newRow("measurement, history, note") << byId << drift << history << clockNote;
        QTest::newRow("set, note") << byId << set << QString() << clockNote;
    }
    void statusLineWhole()
    {
        QFETCH(QString, port);
        QFETCH(QString, activity);
        QFETCH(QString, extra);
        QFETCH(QString, note);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // The scale asked for is the scale the window is drawn at.
        const double scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
        QCOMPARE(dlg.devicePixelRatioF(), scale);
        auto* line = dlg.findChild<QLabel*>(QStringLiteral("statusLine"));
        QVERIFY(line);
        const int oneLine = line->height();
        const int shortHeight = dlg.height();
        dlg.SetStatusText(CStartTimerDlg::StatusField::Port, port);
        dlg.SetStatusText(CStartTimerDlg::StatusField::Activity, activity);
        dlg.SetStatusText(CStartTimerDlg::StatusField::Extra, extra);

        // The same text, only with places to break.
        QString shown = line->text();
        shown.remove(QChar(0x200B));
        QCOMPARE(shown, dlg.StatusText());
        QVERIFY(line->toolTip().isEmpty());
        // Laid out as the label lays it out: every line within its width,
        // all lines within its height, the label within the window.
        const auto verifyWhole = [](const QLabel& label) {
            QTextLayout layout(label.text(), label.font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal height = 0;
            int lines = 0;
            for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
                l.setLineWidth(label.contentsRect().width());
                QVERIFY2(l.naturalTextWidth() <= label.contentsRect().width() + 0.5,
                         qPrintable(label.text().mid(l.textStart(), l.textLength())));
                height += l.height();
                ++lines;
            }
            layout.endLayout();
            QVERIFY2(height <= label.contentsRect().height() + 0.5,
                     qPrintable(QStringLiteral("%1 lines, %2 px in %3 px").arg(lines).arg(height).arg(label.height())));
            const QRect inWindow(label.mapTo(label.window(), QPoint(0, 0)), label.size());
            QVERIFY(label.window()->rect().contains(inWindow));
        };
        verifyWhole(*line);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(dlg.height() > shortHeight, line->height() > oneLine);

        // The note wraps below the line, and takes its room back when gone.
        CStatusLine status;
        QWidget window;
        window.setFixedSize(dlg.width(), shortHeight - oneLine - DialogUnitsFor(window.font()).Y(5));
        status.Build(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int bare = window.height();
        status.Set(CStatusLine::Field::Port, port);
        status.Set(CStatusLine::Field::Activity, activity);
        status.Set(CStatusLine::Field::Extra, extra);
        const int withLine = window.height();
        status.SetNote(note);
        if (!note.isEmpty()) {
            QVERIFY(status.NoteShown());
            auto* noteRow = window.findChild<QWidget*>(QStringLiteral("statusNote"));
            auto* statusLabel = window.findChild<QLabel*>(QStringLiteral("statusLine"));
            QVERIFY(noteRow->y() > statusLabel->geometry().bottom());
            noteRow->layout()->activate();
            const QList<QLabel*> parts = noteRow->findChildren<QLabel*>();
            QCOMPARE(parts.size(), 2);
            QCOMPARE(parts[1]->text(), note);
            verifyWhole(*parts[1]);
            QVERIFY(window.rect().contains(noteRow->geometry()));
            QVERIFY(window.height() > withLine);
        }
        status.SetNote(QString());
        QCOMPARE(window.height(), withLine);
        status.Set(CStatusLine::Field::Port, QString());
        status.Set(CStatusLine::Field::Activity, QString());
        status.Set(CStatusLine::Field::Extra, QString());
        QCOMPARE(window.height(), bare);
    }

    // The status line is a status bar named by its whole text, which a
    // screen reader announces as it changes.
    void statusLineIsStatusBar()
    {
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        auto* line = dlg.findChild<QLabel*>(QStringLiteral("statusLine"));
        QVERIFY(line);
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(line);
        QCOMPARE(acc->role(), QAccessible::StatusBar);
        const QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-%1")
                                 .arg(QString(80, u'x'));
        dlg.SetStatusText(CStartTimerDlg::StatusField::Port, path);
        dlg.SetStatusText(CStartTimerDlg::StatusField::Activity, QStringLiteral("Načteno 12:00:00"));
        // Whole to the screen reader, without the places to break.
        QCOMPARE(acc->text(QAccessible::Name), dlg.StatusText());
        QVERIFY(acc->text(QAccessible::Name).endsWith(QStringLiteral("Načteno 12:00:00")));
    }

    // Each outcome is announced once, as a notification shown anew, also when
    // it says what the last one said; the status bar's name changes once per
    // change of the line. Steps under way are shown and not announced.
    void outcomesAnnounced()
    {
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        auto* line = dlg.findChild<QLabel*>(QStringLiteral("statusLine"));
        QVERIFY(line);
        CA11yEvents events;
        dlg.SetStatusText(CStartTimerDlg::StatusField::Port, QStringLiteral("/dev/ttyUSB0"));
        dlg.SetStatusText(CStartTimerDlg::StatusField::Activity, QStringLiteral("Načteno 12:00:00"));
        dlg.SetStatusText(CStartTimerDlg::StatusField::Activity, QStringLiteral("Načteno 12:00:00"));
        dlg.SetStatusText(CStartTimerDlg::StatusField::Activity, QStringLiteral("Jednotka odpojena; zapojte ji znovu do stejného portu."));
        QCOMPARE(events.Announcements(),
                 QStringList({"Načteno 12:00:00", "Načteno 12:00:00", "Jednotka odpojena; zapojte ji znovu do stejného portu."}));
        QCOMPARE(dlg.Announced(), QStringLiteral("Jednotka odpojena; zapojte ji znovu do stejného portu."));
        QCOMPARE(events.NamesOf(line), QStringList({"/dev/ttyUSB0", "/dev/ttyUSB0  ·  Načteno 12:00:00",
                                                    "/dev/ttyUSB0  ·  Jednotka odpojena; zapojte ji znovu do stejného portu."}));
        // Nothing moved the focus, and the notification never takes it.
        QCOMPARE(events.Count(QAccessible::Focus), 0);
        auto* notice = dlg.findChild<QWidget*>(QStringLiteral("statusNotice"));
        QVERIFY(notice);
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(notice);
        QCOMPARE(acc->role(), QAccessible::Notification);
        QVERIFY(!acc->state().focusable && !acc->state().invisible);
        QCOMPARE(acc->parent()->object(), &dlg);
    }

    // F10, Shift+F10 and the Menu key open the window's menu on its first
    // item that can be chosen, which is what a screen reader reads; a click
    // opens it with none chosen. Closed, the menu gives the focus back to
    // the control it was opened over, and a screen reader is told so (Qt
    // does not: it stayed on the menu's item).
    void menuByUsualKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("inPicker");
        QTest::newRow("F10 on a button") << int(Qt::Key_F10) << int(Qt::NoModifier) << false;
        QTest::newRow("F10 in a picker") << int(Qt::Key_F10) << int(Qt::NoModifier) << true;
        QTest::newRow("Shift+F10 on a button") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << false;
        QTest::newRow("Shift+F10 in a picker") << int(Qt::Key_F10) << int(Qt::ShiftModifier) << true;
        QTest::newRow("Menu key on a button") << int(Qt::Key_Menu) << int(Qt::NoModifier) << false;
        QTest::newRow("Menu key in a picker") << int(Qt::Key_Menu) << int(Qt::NoModifier) << true;
        QTest::newRow("mouse") << 0 << 0 << false;
    }
    void menuByUsualKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, inPicker);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QWidget* focus = inPicker ? static_cast<QWidget*>(dlg.TimeCtrl(2)) : dlg.Control(Id::Load);
        focus->show();
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        QString chosen = QStringLiteral("(none)");
        int polls = 0;
        CModalWatcher watcher([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); },
                              [&](QMenu* menu) {
                                  // Given a moment to choose, then closed.
                                  if (!menu->activeAction() && ++polls < 40)
                                      return;
                                  if (menu->activeAction())
                                      chosen = menu->activeAction()->text();
                                  menu->close();
                              });
        CA11yEvents events;
        if (key == 0) {
            const QPoint background(2, dlg.height() - 2);
            QContextMenuEvent event(QContextMenuEvent::Mouse, background, dlg.mapToGlobal(background));
            QApplication::sendEvent(&dlg, &event);
        } else if (key == Qt::Key_Menu) {
            // What the platform makes of the Menu key; QTest would only send the key.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), focus->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(focus, &event);
        } else {
            QTest::keyClick(focus, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
        QTRY_VERIFY(chosen != QStringLiteral("(none)") || polls >= 40);
        // Saving and loading wait for the first read: About comes first.
        QCOMPARE(chosen, key == 0 ? QStringLiteral("(none)") : QString::fromUtf8(kAboutMenuText));
        // The focus comes back once the pop-up's closing has been handled,
        // which a loaded machine may leave for a later turn of the loop.
        QTRY_VERIFY(focus->hasFocus());
        const auto lastFocus = [&events]() -> QObject* {
            for (auto e = events.events.crbegin(); e != events.events.crend(); ++e) {
                if (e->type == QAccessible::Focus)
                    return e->object;
            }
            return nullptr;
        };
        QTRY_COMPARE(lastFocus(), focus);
        QVERIFY(events.Count(QAccessible::PopupMenuEnd) > 0);
    }

    // Every entry of the window's menu has its own mnemonic, in each language.
    void menuMnemonics_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Czech") << QStringLiteral("cs_CZ.UTF-8");
        QTest::newRow("English") << QStringLiteral("en_GB.UTF-8");
    }
    void menuMnemonics()
    {
        QFETCH(QString, locale);
        const QLocale before;
        CTranslations translations;
        translations.Load(TranslationsDir(QCoreApplication::applicationDirPath()), locale);
        translations.Install();
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QStringList keys;
        QStringList texts;
        auto* measure = dlg.findChild<QAction*>(QStringLiteral("measureClock"));
        QVERIFY(measure);
        for (QMenu* menu : {qobject_cast<QMenu*>(measure->parent())}) {
            QVERIFY(menu);
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                texts << action->text();
                const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
                QVERIFY2(!mnemonic.isEmpty(), qPrintable(action->text()));
                keys << mnemonic.toString();
            }
        }
        QCOMPARE(texts.size(), 4);
        keys.removeDuplicates();
        QVERIFY2(keys.size() == texts.size(), qPrintable(texts.join(u'|')));
        QLocale::setDefault(before);
    }

    // One Tab stop per picker: Tab from each picker lands on the next one in
    // screen order (the last on the first button), Shift+Tab on the one
    // before; Left and Right step through a picker's sections.
    void tabOncePerPicker_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Czech") << QStringLiteral("cs_CZ.UTF-8");
        QTest::newRow("English, AM/PM") << QStringLiteral("en_US.UTF-8");
    }
    void tabOncePerPicker()
    {
        QFETCH(QString, locale);
        const QLocale before;
        QLocale::setDefault(QLocale(locale.section(u'.', 0, 0)));
        {
            CStartTimerDlg dlg;
            dlg.show();
            HoldStartUp(dlg);
            QApplication::setActiveWindow(&dlg);
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            // Screen order: the clock row on top, then Start 1 to Start 7.
            QList<QDateTimeEdit*> pickers;
            for (int row : {int(CStartTimerDlg::ROW_CLOCK), 0, 1, 2, 3, 4, 5, 6}) {
                pickers << dlg.DateCtrl(row) << dlg.TimeCtrl(row);
                dlg.DateCtrl(row)->show();
                dlg.TimeCtrl(row)->show();
            }
            for (qsizetype i = 0; i < pickers.size(); ++i) {
                pickers[i]->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(pickers[i]->hasFocus());
                QTest::keyClick(pickers[i], Qt::Key_Tab);
                QWidget* next = i + 1 < pickers.size() ? pickers[i + 1] : dlg.Control(Id::About);
                QVERIFY2(next->hasFocus(), qPrintable(pickers[i]->accessibleName()));
                if (i == 0)
                    continue;
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                QVERIFY2(pickers[i]->hasFocus(), qPrintable(pickers[i]->accessibleName()));
            }
            // Left and Right: whole sections, stopping at either end.
            QTimeEdit* time = dlg.TimeCtrl(3);
            time->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(time->hasFocus());
            QCOMPARE(time->currentSectionIndex(), 0);
            QList<int> visited{time->currentSectionIndex()};
            for (int i = 0; i < time->sectionCount(); ++i) {
                QTest::keyClick(time, Qt::Key_Right);
                visited << time->currentSectionIndex();
            }
            QList<int> expected;
            for (int i = 0; i < time->sectionCount(); ++i)
                expected << i;
            expected << time->sectionCount() - 1;
            QCOMPARE(visited, expected);
            QTest::keyClick(time, Qt::Key_Left);
            QCOMPARE(time->currentSectionIndex(), time->sectionCount() - 2);
            // Typing a section's separator goes on to the next section.
            QDateEdit* date = dlg.DateCtrl(3);
            date->setDate(QDate(2027, 1, 1));
            date->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(date->hasFocus());
            const QString format = date->displayFormat();
            const auto separator = std::find_if(format.begin(), format.end(), [](QChar c) { return !c.isLetter(); });
            QVERIFY(separator != format.end());
            QTest::keyClicks(date, QStringLiteral("1"));  // 1 may go on to 10..12
            QCOMPARE(date->currentSectionIndex(), 0);
            QTest::keyClick(date, separator->toLatin1());
            QCOMPARE(date->currentSectionIndex(), 1);
        }
        QLocale::setDefault(before);
    }

    // Typed dates: one that does not exist is never turned into another (nor
    // does the year change by itself); the picker keeps its value and the
    // row is marked invalid with the text as typed. A date that exists only
    // in the year typed after it (29 February) is taken once the year is in.
    void typedDates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("keys");  // typed text, or "<Right>", "<Left>", "<Backspace>"
        QTest::addColumn<QDate>("date");        // the picker's value after Tab
        QTest::addColumn<QString>("impossible");  // the date told as not existing; empty: none
        const QDate kept(2027, 1, 31);  // "31" was typed, then the rest could not be
        for (const char* locale : {"cs_CZ", "en_GB"}) {
            const QString sep = QLatin1String(locale) == QLatin1String("cs_CZ") ? QStringLiteral(".") : QStringLiteral("/");
            const auto typed = [&](const char* text) { return QString::fromLatin1(text).replace(u'.', sep); };
            QTest::addRow("%s: 31.02.2027", locale) << locale << QStringList{typed("31.02.2027")} << kept << typed("31.02.2027");
            QTest::addRow("%s: 31, Right, 02", locale)
                << locale << QStringList{QStringLiteral("31"), QStringLiteral("<Right>"), QStringLiteral("02")} << kept
                << typed("31.02.2027");
            QTest::addRow("%s: 31.04.2027", locale) << locale << QStringList{typed("31.04.2027")} << kept << typed("31.04.2027");
            QTest::addRow("%s: 29.02.2027", locale) << locale << QStringList{typed("29.02.2027")} << QDate(2027, 1, 29)
                                                    << typed("29.02.2027");
            QTest::addRow("%s: 29.02.2028", locale) << locale << QStringList{typed("29.02.2028")} << QDate(2028, 2, 29)
                                                    << QString();
            QTest::addRow("%s: 30.04.2027", locale) << locale << QStringList{typed("30.04.2027")} << QDate(2027, 4, 30)
                                                    << QString();
            QTest::addRow("%s: 04.03.2027 after Shift+Tab", locale)
                << locale << QStringList{QStringLiteral("<Backtab>"), typed("04.03.2027")} << QDate(2027, 3, 4) << QString();
            QTest::addRow("%s: 31.02, corrected to 28", locale)
                << locale
                << QStringList{typed("31.02"), QStringLiteral("<Left>"), QStringLiteral("<Left>"), QStringLiteral("28")}
                << QDate(2027, 2, 28) << QString();
        }
    }
    void typedDates()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, keys);
        QFETCH(QDate, date);
        QFETCH(QString, impossible);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        {
            CStartTimerDlg dlg;
            dlg.show();
            HoldStartUp(dlg);
            QDateEdit* picker = dlg.DateCtrl(3);
            picker->setVisible(true);
            dlg.TimeCtrl(3)->setVisible(true);
            picker->setDate(QDate(2027, 1, 15));
            QApplication::setActiveWindow(&dlg);
            QVERIFY(QTest::qWaitForWindowActive(&dlg));
            picker->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(picker->hasFocus());
            picker->setCurrentSectionIndex(0);  // the day first, as the locales' formats have it
            picker->setSelectedSection(picker->sectionAt(0));
            for (const QString& key : keys) {
                if (key == QLatin1String("<Backtab>")) {
                    // Into the field from the one after it, as Shift+Tab goes.
                    dlg.TimeCtrl(3)->setFocus(Qt::TabFocusReason);
                    QTRY_VERIFY(dlg.TimeCtrl(3)->hasFocus());
                    QTest::keyClick(dlg.TimeCtrl(3), Qt::Key_Backtab, Qt::ShiftModifier);
                    QVERIFY(picker->hasFocus());
                } else if (key == QLatin1String("<Right>"))
                    QTest::keyClick(picker, Qt::Key_Right);
                else if (key == QLatin1String("<Left>"))
                    QTest::keyClick(picker, Qt::Key_Left);
                else
                    QTest::keyClicks(picker, key);
            }
            QTest::keyClick(picker, Qt::Key_Tab);
            QCOMPARE(picker->date(), date);
            QCOMPARE(dlg.RowInvalid(3), !impossible.isEmpty());
            if (!impossible.isEmpty())
                QVERIFY2(picker->toolTip().contains(u'„' + impossible + u'“'), qPrintable(picker->toolTip()));
            else
                QVERIFY(picker->toolTip().isEmpty());
            // A value given afterwards ends the mark.
            picker->setFocus(Qt::TabFocusReason);
            picker->setDate(QDate(2027, 3, 1));
            QVERIFY(!dlg.RowInvalid(3));
        }
        QLocale::setDefault(before);
    }

    // Escape in the calendar pop-up closes it with the date it opened with,
    // though the arrow keys moved the date meanwhile; Enter keeps the new one.
    void calendarEscapeRestores_data()
    {
        QTest::addColumn<int>("close");
        QTest::addColumn<QDate>("result");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << QDate(2027, 1, 10);
        QTest::newRow("Enter") << int(Qt::Key_Return) << QDate(2027, 1, 11);
    }
    void calendarEscapeRestores()
    {
        QFETCH(int, close);
        QFETCH(QDate, result);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QDateEdit* date = dlg.DateCtrl(3);
        date->setVisible(true);
        date->setDate(QDate(2027, 1, 10));
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        date->setFocus();
        QTest::keyClick(date, Qt::Key_F4);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QWidget* popup = QApplication::activePopupWidget();
        auto* calendar = popup->findChild<QCalendarWidget*>();
        QVERIFY(calendar);
        QWidget* view = QApplication::focusWidget();
        QVERIFY(view && calendar->isAncestorOf(view));
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(calendar->selectedDate(), QDate(2027, 1, 11));
        QTest::keyClick(view, Qt::Key(close));
        QTRY_VERIFY(!popup->isVisible());
        QCOMPARE(date->date(), result);
    }

    // Qt's own options go to the application object, not to Tiklo's parser.
    void qtOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("none") << QStringList{"tiklo", "--demo"} << QStringList{"tiklo", "--demo"};
        QTest::newRow("style, value after") << QStringList{"tiklo", "-style", "Fusion", "--demo"}
                                            << QStringList{"tiklo", "--demo"};
        QTest::newRow("style, two dashes, =") << QStringList{"tiklo", "--style=Fusion"} << QStringList{"tiklo"};
        QTest::newRow("several") << QStringList{"tiklo", "-platform", "offscreen", "-reverse", "-qwindowtitle", "T",
                                                "--trace", "f"}
                                 << QStringList{"tiklo", "--trace", "f"};
        QTest::newRow("X11's") << QStringList{"tiklo", "-display", ":1", "-geometry", "10x10", "-name", "n"}
                               << QStringList{"tiklo"};
        QTest::newRow("after --") << QStringList{"tiklo", "--", "-style", "x"} << QStringList{"tiklo", "--", "-style", "x"};
        QTest::newRow("unknown stays") << QStringList{"tiklo", "--bogus", "-stylex"}
                                       << QStringList{"tiklo", "--bogus", "-stylex"};
    }
    void qtOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, kept);
        QCOMPARE(WithoutQtOptions(arguments), kept);
    }

    // The Menu key opens the window's menu wherever the focus is, a picker
    // included; a picker's own edit menu is left to the right mouse button.
    void menuKeyInPicker()
    {
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QDateEdit* date = dlg.DateCtrl(0);
        date->setVisible(true);
        QStringList entries;
        CModalWatcher watcher([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); },
                              [&entries](QMenu* menu) {
                                  for (QAction* action : menu->actions())
                                      entries << action->text();
                                  menu->close();
                              });
        // The event goes to the picker and not to the window, as it does when the picker has the
        // focus. Its reason is Keyboard; the mouse reason would stand for the picker's own edit
        // menu.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2), date->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(date, &event);
        // Waiting with QTRY_VERIFY runs the event loop, so the watcher can still find the menu if
        // it is open after sendEvent() has returned.
        QTRY_VERIFY(!entries.isEmpty());
        QVERIFY(entries.contains(QString::fromUtf8(kAboutMenuText)));
    }

    // Alt+Down and F4 open a date picker's calendar on its date. A screen
    // reader is told first of that date and left with its focus there: it
    // used to be told of today's cell as the calendar was built, then only
    // of the table ("table with 7 rows"), of no date at all. The days chosen
    // appear once in their month's pages.
    void calendarFromKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier);
        QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier);
    }
    void calendarFromKeyboard()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QDateEdit* date = dlg.DateCtrl(3);
        date->setVisible(true);
        QApplication::setActiveWindow(&dlg);
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        date->setFocus();
        CA11yEvents events;
        const auto cellsTold = [&events](QAccessible::Event type) {
            QStringList days;
            for (const CA11yEvents::Event& e : events.events) {
                if (e.role == QAccessible::Cell && (type == QAccessible::InvalidEvent || e.type == type))
                    days << e.name;
            }
            return days;
        };
        const auto lastFocus = [&events]() {
            for (auto e = events.events.crbegin(); e != events.events.crend(); ++e) {
                if (e->type == QAccessible::Focus)
                    return e->role == QAccessible::Cell ? e->name : QStringLiteral("(no cell)");
            }
            return QStringLiteral("(none)");
        };
        // The first opening builds the calendar; the second finds it made,
        // with a date the program set meanwhile.
        for (const QDate& picked : {QDate(2027, 3, 18), QDate(2027, 5, 20)}) {
            date->setDate(picked);
            events.Clear();
            QTest::keyClick(date, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            QTRY_VERIFY(QApplication::activePopupWidget());
            auto* calendar = QApplication::activePopupWidget()->findChild<QCalendarWidget*>();
            QVERIFY(calendar);
            QCOMPARE(calendar->selectedDate(), picked);
            const QString day = QString::number(picked.day());
            QTRY_COMPARE(lastFocus(), day);
            QCOMPARE(cellsTold(QAccessible::InvalidEvent).value(0), day);
            QCOMPARE(cellsTold(QAccessible::Focus), QStringList{day});
            QApplication::activePopupWidget()->close();
            QTRY_VERIFY(!QApplication::activePopupWidget());
            QCOMPARE(date->date(), picked);
        }
    }

    // The language follows the session's locale (on Windows the display
    // language): its own where Tiklo is translated to it; Czech for Czech,
    // Slovak and a session without a language (C, POSIX, nothing set);
    // English for every other language, while an English translation is there.
    void uiLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("translated");
        QTest::addColumn<QString>("language");
        const QStringList en{QStringLiteral("en")};
        QTest::newRow("unset") << QString() << en << QStringLiteral("cs");
        QTest::newRow("C") << QStringLiteral("C") << en << QStringLiteral("cs");
        QTest::newRow("POSIX") << QStringLiteral("POSIX") << en << QStringLiteral("cs");
        QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8") << en << QStringLiteral("cs");
        QTest::newRow("Czech") << QStringLiteral("cs_CZ.UTF-8") << en << QStringLiteral("cs");
        QTest::newRow("Slovak") << QStringLiteral("sk_SK.UTF-8") << en << QStringLiteral("cs");
        QTest::newRow("British") << QStringLiteral("en_GB.UTF-8") << en << QStringLiteral("en");
        QTest::newRow("American, euro") << QStringLiteral("en_US@euro") << en << QStringLiteral("en");
        QTest::newRow("German") << QStringLiteral("de_DE.UTF-8") << en << QStringLiteral("en");
        QTest::newRow("Austrian, euro") << QStringLiteral("de_AT@euro") << en << QStringLiteral("en");
        QTest::newRow("Polish") << QStringLiteral("pl_PL.UTF-8") << en << QStringLiteral("en");
        QTest::newRow("Japanese") << QStringLiteral("ja_JP.eucJP") << en << QStringLiteral("en");
        QTest::newRow("language alone") << QStringLiteral("fr") << en << QStringLiteral("en");
        QTest::newRow("German, translated") << QStringLiteral("de_DE.UTF-8") << QStringList{"de", "en"}
                                            << QStringLiteral("de");
        QTest::newRow("German, no English") << QStringLiteral("de_DE.UTF-8") << QStringList() << QStringLiteral("cs");
        // Windows names its display language so.
        QTest::newRow("Windows, English") << QStringLiteral("en-US") << en << QStringLiteral("en");
        QTest::newRow("Windows, Czech") << QStringLiteral("cs-CZ") << en << QStringLiteral("cs");
        QTest::newRow("Windows, Slovak") << QStringLiteral("sk-SK") << en << QStringLiteral("cs");
        QTest::newRow("Windows, German") << QStringLiteral("de-DE") << en << QStringLiteral("en");
    }
    void uiLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, translated);
        QFETCH(QString, language);
        QCOMPARE(UiLanguage(locale, translated), language);
    }

    void windowLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("buttons");  // About, Načti, Nastav, Konec
        QTest::addColumn<QString>("clockLabel");
        QTest::addColumn<QString>("pickerName");
        QTest::addColumn<QString>("portCaption");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("qtYes");  // Qt's own text for its Yes buttons
        QTest::newRow("English") << QStringLiteral("en_GB.UTF-8")
                                 << QStringList{"&About", "&Read", "&Set", "&Quit"} << QStringLiteral("Current time:")
                                 << QStringLiteral("Start 1 – date") << QStringLiteral("Choose the COM port")
                                 << QStringLiteral("&Connect") << QStringLiteral("&Yes");
        // A language without a translation: English, not Czech.
        QTest::newRow("German") << QStringLiteral("de_DE.UTF-8")
                                << QStringList{"&About", "&Read", "&Set", "&Quit"} << QStringLiteral("Current time:")
                                << QStringLiteral("Start 1 – date") << QStringLiteral("Choose the COM port")
                                << QStringLiteral("&Connect") << QStringLiteral("&Yes");
        QTest::newRow("C") << QStringLiteral("C") << QStringList{"&About", "Nač&ti", "&Nastav", "&Konec"}
                           << QStringLiteral("Aktuální čas:") << QStringLiteral("Start 1 – datum")
                           << QStringLiteral("Výběr COMu") << QStringLiteral("Připo&jit") << QStringLiteral("&Ano");
    }
    void windowLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, buttons);
        QFETCH(QString, clockLabel);
        QFETCH(QString, pickerName);
        QFETCH(QString, portCaption);
        QFETCH(QString, connect);
        QFETCH(QString, qtYes);
        const QLocale before;
        {
            CTranslations translations;
            translations.Load(TranslationsDir(QCoreApplication::applicationDirPath()), locale);
            translations.Install();
            CStartTimerDlg dlg;
            QStringList shown;
            for (ControlId id : {Id::About, Id::Load, Id::Set, Id::Ok})
                shown << qobject_cast<QPushButton*>(dlg.Control(id))->text();
            QCOMPARE(shown, buttons);
            QCOMPARE(LabelTexts(dlg).first(), clockLabel);
            QCOMPARE(dlg.DateCtrl(0)->accessibleName(), pickerName);
            CPortMap ports;
            CUnitWorker worker;
            CPortSelectDlg port(ports, worker);
            QCOMPARE(port.windowTitle(), portCaption);
            QCOMPARE(qobject_cast<QPushButton*>(FindTemplateControl(port, Id::Ok))->text(), connect);
            QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), qtYes);
            if (locale == QLatin1String("C")) {
                // A C locale reads dates the Czech way, not "15 Dec 2026".
                CStartTimerDlg czech;
                czech.DateCtrl(0)->setDate(QDate(2026, 12, 15));
                QCOMPARE(czech.DateCtrl(0)->text(), QStringLiteral("15.12.2026"));
            }
        }
        QLocale::setDefault(before);
        // The translations have gone with their object.
        QCOMPARE(QCoreApplication::translate("DlgTemplate", "&Nastav"), QStringLiteral("&Nastav"));
    }

    // Each row holds two independent conversions, one for the date and one for the time. Dates get
    // a four-digit year, and times get seconds and lose their zone: "M/d/yy" becomes "M/d/yyyy",
    // and "h:mm AP" becomes "h:mm:ss AP", with the seconds right after the minutes and not at the
    // end.
    void pickerFormats_data()
    {
        QTest::addColumn<QString>("givenDate");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("givenTime");
        QTest::addColumn<QString>("time");
        // A locale's short formats as they come, and what the pickers show.
        QTest::newRow("two-digit year, AM/PM") << "M/d/yy" << "M/d/yyyy" << "h:mm AP" << "h:mm:ss AP";
        QTest::newRow("complete already") << "dd.MM.yyyy" << "dd.MM.yyyy" << "HH:mm:ss" << "HH:mm:ss";
        // Seconds take over the separator that stands before the minutes, so "H.mm" becomes
        // "H.mm.ss" and not "H.mm:ss".
        QTest::newRow("one-letter year, dot") << "d. M. y" << "d. M. yyyy" << "H.mm" << "H.mm.ss";
        // Quoted parts are literal text. The "y" inside the quotes stays single while the "yy"
        // before it grows to "yyyy", and the quoted "ts" is taken neither for a zone nor for
        // seconds.
        QTest::newRow("quoted letters stay") << "yy'y'MM" << "yyyy'y'MM" << "HH:mm 'ts'" << "HH:mm:ss 'ts'";
        QTest::newRow("time zone dropped") << "yyyy-MM-dd" << "yyyy-MM-dd" << "HH:mm t" << "HH:mm:ss";
        // Seconds that are already there are not added twice, and the zone goes together with the
        // space before it, however many letters it has.
        QTest::newRow("seconds and long zone") << "d/M/yy" << "d/M/yyyy" << "h:mm:ss AP tttt" << "h:mm:ss AP";
    }
    void pickerFormats()
    {
        QFETCH(QString, givenDate);
        QFETCH(QString, date);
        QFETCH(QString, givenTime);
        QFETCH(QString, time);
        QCOMPARE(PickerDateFormat(givenDate), date);
        QCOMPARE(PickerTimeFormat(givenTime), time);
    }

    // Whatever the locale, a picker shows and takes back every date the unit
    // can report, with all four year digits, and times to the second.
    void pickerFormatsRoundTrip_data()
    {
        QTest::addColumn<QString>("localeName");
        for (const char* name : {"C", "en_US", "en_GB", "cs_CZ", "de_DE", "fr_CA", "ja_JP", "ko_KR"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void pickerFormatsRoundTrip()
    {
        QFETCH(QString, localeName);
        const QLocale locale(localeName);
        const QString dateFormat = PickerDateFormat(locale.dateFormat(QLocale::ShortFormat));
        const QString timeFormat = PickerTimeFormat(locale.timeFormat(QLocale::ShortFormat));
        // The first and last dates of the picker's range, with an ordinary one between them. Year
        // 100 is the hard case: with a two-digit year it would show as "00" and could not be read
        // back.
        for (const QDate& d : {QDate(100, 1, 1), QDate(2027, 2, 28), QDate(9999, 12, 31)}) {
            const QString shown = locale.toString(d, dateFormat);
            QCOMPARE(locale.toDate(shown, dateFormat), d);
        }
        // None of the times has zero seconds, so a format without seconds would fail on each.
        // 13:59:58 also needs the AM/PM mark in a twelve-hour format, or it would come back as
        // 1:59:58.
        for (const QTime& t : {QTime(0, 0, 1), QTime(13, 59, 58), QTime(23, 59, 59)}) {
            const QString shown = locale.toString(t, timeFormat);
            QCOMPARE(locale.toTime(shown, timeFormat), t);
        }
    }

    // Clicking into a picker's field and typing replaces that field, as a
    // user expects of a date or time field.
    void typingIntoClickedField()
    {
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QTimeEdit* time = dlg.TimeCtrl(0);
        time->setVisible(true);
        time->setTime(QTime(6, 0, 0));
        auto* line = time->findChild<QLineEdit*>();
        QVERIFY(line);
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // One digit's width from the left edge lies within the hour, the first field of the time.
        const int hourX = line->fontMetrics().horizontalAdvance(QStringLiteral("0"));
        QTest::mouseClick(line, Qt::LeftButton, {}, QPoint(hourX, line->height() / 2));
        // The selection may come only after the click has been handled, so the test waits for it.
        // Typing before that would insert digits instead of replacing the field.
        QTRY_VERIFY(line->hasSelectedText());
        // Only the hour is selected, so "09" turns 06:00:00 into 09:00:00 and leaves minutes and
        // seconds as they were.
        QTest::keyClicks(time, QStringLiteral("09"));
        QCOMPARE(time->time(), QTime(9, 0, 0));
    }

    void aboutBox()
    {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Tiklo"));
        const QStringList texts = LabelTexts(about);
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.first(), QStringLiteral("Tiklo Version 1.0"));
        auto* ok = qobject_cast<QPushButton*>(FindTemplateControl(about, Id::Ok));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        bool iconShown = false;
        for (const QLabel* label : about.findChildren<QLabel*>())
            iconShown = iconShown || !label->pixmap().isNull();
        QVERIFY(iconShown);

        about.show();
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // Values 16 to 31 open the About box, as does the button; other window
    // commands do nothing the program sees.
    void aboutOpens_data()
    {
        QTest::addColumn<int>("command");  // -1: the "About" button
        QTest::addColumn<int>("boxes");
        QTest::newRow("button") << -1 << 1;
        QTest::newRow("16") << 16 << 1;
        QTest::newRow("31") << 31 << 1;
        QTest::newRow("15") << 15 << 0;
        QTest::newRow("32") << 32 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("close 0xF060") << 0xF060 << 0;
        QTest::newRow("0xF010 | 0x10") << (0xF010 | 0x10) << 0;
    }
    void aboutOpens()
    {
        QFETCH(int, command);
        QFETCH(int, boxes);
        CStartTimerDlg dlg;
        AboutCounter counter;
        CModalWatcher watcher([&counter](QWidget* modal) { counter(modal); });
        if (command < 0)
            qobject_cast<QPushButton*>(dlg.Control(Id::About))->click();
        else
            dlg.OnSysCommand(command);
        QCOMPARE(counter.count, boxes);
        if (boxes > 0)
            QCOMPARE(counter.captions, QStringList{QStringLiteral("About Tiklo")});
    }

    // The window menu's entry lives in the window's context menu, after the
    // schedule-file entries, from the mouse and from the keyboard, once the
    // window has been initialised.
    void windowMenu_data()
    {
        QTest::addColumn<int>("reason");
        QTest::newRow("mouse") << int(QContextMenuEvent::Mouse);
        QTest::newRow("keyboard") << int(QContextMenuEvent::Keyboard);
    }
    void windowMenu()
    {
        QFETCH(int, reason);
        CStartTimerDlg dlg;
        dlg.show();
        auto* startTimer = dlg.findChild<QTimer*>(QStringLiteral("startTimer"));
        QVERIFY(startTimer);
        QVERIFY(startTimer->isActive());
        QCOMPARE(startTimer->interval(), CStartTimerDlg::kStartTimerPeriodMs);
        HoldStartUp(dlg);

        QStringList entries;
        QList<bool> enabled;
        AboutCounter counter;
        CModalWatcher watcher([&counter](QWidget* modal) { counter(modal); },
                              [&entries, &enabled](QMenu* menu) {
                                  for (QAction* action : menu->actions()) {
                                      entries << action->text();
                                      enabled << action->isEnabled();
                                  }
                                  // Choose the entry once the menu has gone, so that the
                                  // watcher is free to answer the box it opens.
                                  QAction* about = menu->actions().value(3);
                                  menu->close();
                                  if (about)
                                      QTimer::singleShot(0, about, &QAction::trigger);
                              });
        const QPoint background(2, dlg.height() - 2);
        QContextMenuEvent event(QContextMenuEvent::Reason(reason), background, dlg.mapToGlobal(background));
        QApplication::sendEvent(&dlg, &event);
        QTRY_COMPARE(counter.count, 1);
        const QStringList expected{QStringLiteral("&Uložit rozvrh…"), QStringLiteral("&Načíst rozvrh…"), QString(),
                                   QString::fromUtf8(kAboutMenuText), QStringLiteral("&Změřit odchylku hodin jednotky")};
        QCOMPARE(entries, expected);
        // Nothing to save, load or measure before the unit has been read.
        QCOMPARE(enabled, QList<bool>({false, false, true, true, false}));
    }

    // "Konec" and Enter on it end with OK, Esc and the close box with Cancel;
    // without unsent edits none asks anything. Enter in a picker only ends
    // that field's edit: it used to press "Konec" and lose the user's edits.
    void ending_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");  // -1: the window stays
        QTest::newRow("Konec") << "konec" << int(QDialog::Accepted);
        QTest::newRow("Enter on Konec") << "enter on konec" << int(QDialog::Accepted);
        QTest::newRow("Enter in a time picker") << "enter in time" << -1;
        QTest::newRow("Enter in a date picker") << "enter in date" << -1;
        QTest::newRow("Esc") << "escape" << int(QDialog::Rejected);
        QTest::newRow("close box") << "close" << int(QDialog::Rejected);
    }
    void ending()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QApplication::setActiveWindow(&dlg);
        QSignalSpy finished(&dlg, &QDialog::finished);
        QDateTimeEdit* picker = how == "enter in date" ? static_cast<QDateTimeEdit*>(dlg.DateCtrl(3))
                                                       : static_cast<QDateTimeEdit*>(dlg.TimeCtrl(3));
        picker->show();
        if (how == "konec") {
            QTest::mouseClick(dlg.Control(Id::Ok), Qt::LeftButton);
        } else if (how == "enter on konec") {
            dlg.Control(Id::Ok)->setFocus();
            QTest::keyClick(dlg.Control(Id::Ok), Qt::Key_Return);
        } else if (how.startsWith("enter in")) {
            picker->setFocus();
            QTest::keyClick(picker, Qt::Key_Return);
            QTest::keyClick(picker, Qt::Key_Enter);
        } else if (how == "escape") {
            QTest::keyClick(&dlg, Qt::Key_Escape);
        } else {
            QVERIFY(dlg.close());
        }
        if (result < 0) {
            QVERIFY(finished.isEmpty());
            QVERIFY(dlg.isVisible());
            return;
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
        QVERIFY(!dlg.isVisible());
    }

    // The wheel changes a picker only while it has the keyboard focus: a
    // scroll across the window must not move a start time.
    void wheelOnlyOnFocusedPicker_data()
    {
        QTest::addColumn<bool>("date");
        QTest::addColumn<bool>("focused");
        QTest::newRow("time, unfocused") << false << false;
        QTest::newRow("date, unfocused") << true << false;
        QTest::newRow("time, focused") << false << true;
        QTest::newRow("date, focused") << true << true;
    }
    void wheelOnlyOnFocusedPicker()
    {
        QFETCH(bool, date);
        QFETCH(bool, focused);
        CStartTimerDlg dlg;
        dlg.show();
        HoldStartUp(dlg);
        QApplication::setActiveWindow(&dlg);
        QDateTimeEdit* picker = date ? static_cast<QDateTimeEdit*>(dlg.DateCtrl(2))
                                     : static_cast<QDateTimeEdit*>(dlg.TimeCtrl(2));
        picker->show();
        picker->setDateTime(QDateTime(QDate(2027, 1, 1), QTime(6, 0, 0)));
        if (focused)
            picker->setFocus();
        else
            dlg.Control(Id::About)->setFocus();
        const QDateTime before = picker->dateTime();

        const QPoint at(4, picker->height() / 2);
        QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(picker, &wheel);
        QCOMPARE(picker->dateTime() != before, focused);
    }

    // At any font size every text fits its control, no two controls overlap,
    // everything lies inside the window and the template's arrangement holds.
    void noTextClipped_data()
    {
        QTest::addColumn<qreal>("fontScale");
        QTest::newRow("normal") << 1.0;
        QTest::newRow("double") << 2.0;
        QTest::newRow("triple") << 3.0;
    }
    void noTextClipped()
    {
        QFETCH(qreal, fontScale);
        const QFont original = QApplication::font();
        QFont font = original;
        font.setPointSizeF(original.pointSizeF() * fontScale);
        QApplication::setFont(font);
        const auto restore = qScopeGuard([&original] { QApplication::setFont(original); });

        CStartTimerDlg dlg;
        CAboutDlg about;
        for (QDialog* dialog : {static_cast<QDialog*>(&dlg), static_cast<QDialog*>(&about)}) {
            const QList<QWidget*> widgets = TemplateWidgets(*dialog);
            QVERIFY(!widgets.isEmpty());
            for (int i = 0; i < widgets.size(); ++i) {
                const QWidget* w = widgets[i];
                const QString name = w->objectName();
                const QSize hint = w->sizeHint();
                QVERIFY2(w->width() >= hint.width() && w->height() >= hint.height(),
                         qPrintable(QStringLiteral("%1 is %2x%3, needs %4x%5")
                                        .arg(name)
                                        .arg(w->width())
                                        .arg(w->height())
                                        .arg(hint.width())
                                        .arg(hint.height())));
                QVERIFY2(dialog->rect().contains(w->geometry()), qPrintable(name));
                for (int j = i + 1; j < widgets.size(); ++j)
                    QVERIFY2(!w->geometry().intersects(widgets[j]->geometry()),
                             qPrintable(name + QStringLiteral(" overlaps ") + widgets[j]->objectName()));
            }
        }

        // Buttons in one column right of the pickers, in the template's order.
        const int pickersRight = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK)->geometry().right();
        int above = -1;
        for (ControlId id : {Id::About, Id::Load, Id::Set, Id::Ok}) {
            const QRect button = dlg.Control(id)->geometry();
            QVERIFY(button.left() > pickersRight);
            QVERIFY(button.top() > above);
            above = button.bottom();
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
