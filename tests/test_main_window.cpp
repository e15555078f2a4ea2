// The main window and the About box: structure from the templates, picker
// formats, window menu, ending, and text that fits at any font size.

#include "about_dialog.h"
#include "dialog_templates.h"
#include "language.h"
#include "main_window.h"
#include "message_box.h"
#include "port_map.h"
#include "port_select_dialog.h"
#include "template_layout.h"

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <functional>

namespace {

// Control ids are what the tests pass to dlg.Control() and FindTemplateControl(). Button texts
// would not do for this, as they change with the language.
constexpr int kAboutButton = 1000;
// The same id 1 also finds the OK button of the About box in aboutBox().
constexpr int kKonec = 1;

// The window's deferred start-up would open the port dialog 50 ms after the
// window is shown; the tests here are about the window itself.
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

}  // namespace

// Each private slot is a test run by QTest; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row. The tests build their own dialogs, so they share no
// window. What they do share is application-wide: the message presenter, the default locale, the
// translations and the font, and a test that changes one of these has to put it back.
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

    void structure()
    {
        CStartTimerDlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Tiklo"));
        const Qt::WindowFlags flags = dlg.windowFlags();
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // Asking for the absence of both bits in one mask fails if either the minimise or the
        // maximise button is there.
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        // "&Konec" is the one default button. The texts are UTF-8 literals because of the "č" in
        // "Nač&ti", hence fromUtf8() in the loop.
        const struct {
            int id;
            const char* text;
            bool isDefault;
        } buttons[] = {{1018, "&Nastav", false}, {1017, "Nač&ti", false}, {kKonec, "&Konec", true}, {kAboutButton, "&About", false}};
        for (const auto& b : buttons) {
            auto* button = qobject_cast<QPushButton*>(dlg.Control(b.id));
            QVERIFY2(button, qPrintable(QString::number(b.id)));
            QCOMPARE(button->text(), QString::fromUtf8(b.text));
            QCOMPARE(button->isDefault(), b.isDefault);
        }
        // Neither the id kStaticId nor an id that no control has may yield a widget: Control()
        // answers both with null.
        QCOMPARE(dlg.Control(kStaticId), nullptr);
        QCOMPARE(dlg.Control(4242), nullptr);

        // The whole list is compared, so a further direct child label with any text would fail
        // here, as would a change in the order of creation.
        QCOMPARE(LabelTexts(dlg), (QStringList{QStringLiteral("Aktuální čas:"), QStringLiteral("Start 1:"),
                                               QStringLiteral("Start 2:"), QStringLiteral("Start 3:"),
                                               QStringLiteral("Start 4:"), QStringLiteral("Start 5:"),
                                               QStringLiteral("Start 6:"), QStringLiteral("Start 7:")}));

        // Pickers: formats, range and kind of every one; all start hidden,
        // also once the window is on screen.
        const QLocale locale;
        // The expected formats come from the same functions and the default locale, so this checks
        // that the window applies them. Whether the functions themselves are right is tested in
        // pickerFormats() with fixed strings.
        const QString dateFormat = PickerDateFormat(locale.dateFormat(QLocale::ShortFormat));
        const QString timeFormat = PickerTimeFormat(locale.timeFormat(QLocale::ShortFormat));
        dlg.show();
        HoldStartUp(dlg);
        QVERIFY(!dlg.windowIcon().isNull());
        for (int row = 0; row < CStartTimerDlg::kRowCount; ++row) {
            QDateEdit* date = dlg.DateCtrl(row);
            QTimeEdit* time = dlg.TimeCtrl(row);
            QVERIFY(date && time);
            // isHidden() is true only for a widget that is hidden itself, whereas !isVisible()
            // would also hold for one whose window is not on screen. That makes this the stricter
            // check.
            QVERIFY(date->isHidden());
            QVERIFY(time->isHidden());
            QCOMPARE(date->displayFormat(), dateFormat);
            QVERIFY(date->calendarPopup());
            // The two ends of this range are also among the dates that pickerFormatsRoundTrip()
            // writes out and reads back.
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
        // The cast gives the value the column's type: QTest stops the run when a value's type
        // differs from that of its column.
        QTest::newRow("clock") << int(CStartTimerDlg::ROW_CLOCK) << 1001 << 1010 << QStringLiteral("Aktuální čas:");
        QTest::newRow("start 1") << 0 << 1003 << 1002 << QStringLiteral("Start 1:");
        QTest::newRow("start 2") << 1 << 1004 << 1016 << QStringLiteral("Start 2:");
        QTest::newRow("start 3") << 2 << 1005 << 1015 << QStringLiteral("Start 3:");
        QTest::newRow("start 4") << 3 << 1006 << 1013 << QStringLiteral("Start 4:");
        QTest::newRow("start 5") << 4 << 1007 << 1014 << QStringLiteral("Start 5:");
        QTest::newRow("start 6") << 5 << 1008 << 1011 << QStringLiteral("Start 6:");
        QTest::newRow("start 7") << 6 << 1009 << 1012 << QStringLiteral("Start 7:");
    }
    void rowBinding()
    {
        QFETCH(int, row);
        QFETCH(int, dateId);
        QFETCH(int, timeId);
        QFETCH(QString, label);
        CStartTimerDlg dlg;
        // QCOMPARE wants the same type on both sides, so the picker pointer is cast up to the
        // QWidget* that Control() returns.
        QCOMPARE(static_cast<QWidget*>(dlg.DateCtrl(row)), dlg.Control(dateId));
        QCOMPARE(static_cast<QWidget*>(dlg.TimeCtrl(row)), dlg.Control(timeId));

        // The window is not shown in this test, so the positions read here have to be in place
        // once the constructor is done.
        const QRect date = dlg.DateCtrl(row)->geometry();
        const QRect time = dlg.TimeCtrl(row)->geometry();
        // QRect::right() is the last pixel column inside the rectangle, so a strict "less than"
        // means that the two pickers share no column.
        QVERIFY(date.right() < time.left());
        QCOMPARE(date.top(), time.top());
        QLabel* text = nullptr;
        for (QLabel* candidate : dlg.findChildren<QLabel*>()) {
            if (candidate->text() == label)
                text = candidate;
        }
        QVERIFY(text);
        QVERIFY(text->geometry().right() < date.left());
        // The label has to lie within the height of its date picker; a label that sticks out by
        // one pixel at the top or bottom fails.
        QVERIFY(text->geometry().top() >= date.top() && text->geometry().bottom() <= date.bottom());
        if (row != CStartTimerDlg::ROW_CLOCK)
            QVERIFY(date.top() > dlg.DateCtrl(CStartTimerDlg::ROW_CLOCK)->geometry().bottom());
        // Row 0 has no start row before it and the clock row stands on top, so only the remaining
        // rows are compared with their predecessor.
        if (row > 0 && row < CStartTimerDlg::ROW_CLOCK)
            QVERIFY(date.top() > dlg.DateCtrl(row - 1)->geometry().top());
    }

    // Tab goes down the rows, then the buttons as they stand from the top.
    void tabOrder()
    {
        CStartTimerDlg dlg;
        const QList<int> expected{1001, 1010, 1003, 1002, 1004, 1016, 1005, 1015, 1006, 1013,
                                  1007, 1014, 1008, 1011, 1009, 1012, kAboutButton, 1017, 1018, kKonec};
        QList<int> chain;
        QWidget* w = dlg.Control(expected.first());
        // The focus chain is a ring, so the walk starts at the first expected control and ends
        // when it comes round to it again. Walking the chain instead of pressing Tab also reaches
        // the pickers, which are hidden at this point and which Tab would pass over.
        do {
            // The chain holds more widgets than Tab stops at. Those with the id kStaticId or
            // without Qt::TabFocus are passed over.
            if (TemplateControlId(w) != kStaticId && (w->focusPolicy() & Qt::TabFocus))
                chain << TemplateControlId(w);
            w = w->nextInFocusChain();
        } while (w != dlg.Control(expected.first()));
        QCOMPARE(chain, expected);
        // The first 16 ids are the date and time pickers of eight rows, 8 x 2, which leaves the
        // four buttons. Sorting these by their y position must not change them, which proves that
        // their tab order runs from top to bottom.
        QList<int> fromTop = expected.mid(16);
        std::sort(fromTop.begin(), fromTop.end(),
                  [&dlg](int a, int b) { return dlg.Control(a)->y() < dlg.Control(b)->y(); });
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
        // Pickers start hidden, so the pair is shown before its accessible interfaces are asked
        // for.
        dlg.DateCtrl(row)->setVisible(true);
        dlg.TimeCtrl(row)->setVisible(true);
        QAccessibleInterface* dateAcc = QAccessible::queryAccessibleInterface(dlg.DateCtrl(row));
        QAccessibleInterface* timeAcc = QAccessible::queryAccessibleInterface(dlg.TimeCtrl(row));
        QVERIFY(dateAcc && timeAcc);
        QCOMPARE(dateAcc->text(QAccessible::Name), date);
        QCOMPARE(timeAcc->text(QAccessible::Name), time);
        QCOMPARE(timeAcc->role(), QAccessible::SpinBox);
        QVERIFY(dateAcc->text(QAccessible::Description).isEmpty());
        // Each entry pairs an interface with its relation. Exactly one is expected, the label of
        // the picker's own row.
        const auto labels = dateAcc->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        // The label's name is derived from the picker's: "Start 1 – datum" is cut at the dash to
        // "Start 1", and the colon makes it "Start 1:".
        QCOMPARE(labels.first().first->text(QAccessible::Name), date.section(QStringLiteral(" – "), 0, 0) + u':');

        QAccessibleInterface* about = QAccessible::queryAccessibleInterface(dlg.Control(kAboutButton));
        QCOMPARE(about->role(), QAccessible::Button);
        QCOMPARE(about->text(QAccessible::Name), QStringLiteral("About"));
        // The "&" in "&About" gives the key binding Alt+A, while the name above comes without it.
        // Comparing key sequences rather than strings keeps the spelling of the shortcut out of
        // it, and value(0) gives an empty string when there is no binding, so that case fails the
        // comparison instead of reading past the end.
        QCOMPARE(QKeySequence(about->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction())
                                  .value(0)),
                 QKeySequence(QStringLiteral("Alt+A")));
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
        // The 80 filler letters make the path too long for the line, so that the text on screen
        // has to be shortened and differs from the full one.
        const QString path = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-%1")
                                 .arg(QString(80, u'x'));
        dlg.SetStatusText(CStartTimerDlg::StatusField::Port, path);
        dlg.SetStatusText(CStartTimerDlg::StatusField::Activity, QStringLiteral("Načteno 12:00:00"));
        // Shortened on screen, whole to the screen reader.
        QVERIFY(line->text().size() < dlg.StatusText().size());
        QCOMPARE(acc->text(QAccessible::Name), dlg.StatusText());
        // The activity comes last in the status text, so it would be the first part lost if the
        // accessible name were taken from the shortened text.
        QVERIFY(acc->text(QAccessible::Name).endsWith(QStringLiteral("Načteno 12:00:00")));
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

    // Alt+Down and F4 open a date picker's calendar.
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
        // A fixed date lets the test see that the calendar opens at the picker's date and, further
        // down, that closing it without a choice leaves the date alone.
        date->setDate(QDate(2027, 1, 1));
        // Key events and pop-ups need a window that is really on screen, so the test waits for
        // that first.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QTest::keyClick(date, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto* calendar = QApplication::activePopupWidget()->findChild<QCalendarWidget*>();
        QVERIFY(calendar);
        QCOMPARE(calendar->selectedDate(), QDate(2027, 1, 1));
        QApplication::activePopupWidget()->close();
        QCOMPARE(date->date(), QDate(2027, 1, 1));
    }

    // The language follows the session's locale (on Windows the display
    // language): English for an English one; Czech, Qt's own texts and the date formats too, for C; Czech for a
    // language with no translation.
    void uiLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("language");
        QTest::newRow("unset") << QString() << QStringLiteral("cs");
        QTest::newRow("C") << QStringLiteral("C") << QStringLiteral("cs");
        QTest::newRow("POSIX") << QStringLiteral("POSIX") << QStringLiteral("cs");
        QTest::newRow("C.UTF-8") << QStringLiteral("C.UTF-8") << QStringLiteral("cs");
        QTest::newRow("Czech") << QStringLiteral("cs_CZ.UTF-8") << QStringLiteral("cs");
        QTest::newRow("British") << QStringLiteral("en_GB.UTF-8") << QStringLiteral("en");
        QTest::newRow("American, euro") << QStringLiteral("en_US@euro") << QStringLiteral("en");
        QTest::newRow("German") << QStringLiteral("de_DE.UTF-8") << QStringLiteral("cs");
        // Windows names its display language so.
        QTest::newRow("Windows, English") << QStringLiteral("en-US") << QStringLiteral("en");
        QTest::newRow("Windows, Czech") << QStringLiteral("cs-CZ") << QStringLiteral("cs");
        QTest::newRow("Windows, German") << QStringLiteral("de-DE") << QStringLiteral("cs");
    }
    void uiLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, language);
        // The list names the languages that have a translation. Czech is not in it because it is
        // the answer when nothing matches: "de_DE.UTF-8" finds no "de" in the list and gives "cs".
        QCOMPARE(UiLanguage(locale, {QStringLiteral("en")}), language);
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
        // A default-constructed QLocale is a copy of the current default locale. It is kept
        // because the translations change that default, and it is set again at the end.
        const QLocale before;
        {
            // Declared before the dialogs in this block, so it is destroyed after them and the
            // translations last as long as the windows that use them.
            CTranslations translations;
            // Loading and installing come before the first dialog is built, since the dialogs have
            // their texts once constructed. The translation files are looked for relative to the
            // test program's own directory.
            translations.Load(TranslationsDir(QCoreApplication::applicationDirPath()), locale);
            translations.Install();
            CStartTimerDlg dlg;
            QStringList shown;
            // The ids stand in the order of the "buttons" column: About, Načti, Nastav, Konec.
            for (int id : {kAboutButton, 1017, 1018, kKonec})
                shown << qobject_cast<QPushButton*>(dlg.Control(id))->text();
            QCOMPARE(shown, buttons);
            QCOMPARE(LabelTexts(dlg).first(), clockLabel);
            QCOMPARE(dlg.DateCtrl(0)->accessibleName(), pickerName);
            CPortMap ports;
            CPortSelectDlg port(ports);
            QCOMPARE(port.windowTitle(), portCaption);
            QCOMPARE(qobject_cast<QPushButton*>(FindTemplateControl(port, 1))->text(), connect);
            // This text belongs to Qt and not to the program, so "&Ano" shows that Qt's own Czech
            // translation was installed as well.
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
        // Labels without text are not in this list, which is why the icon is looked for
        // separately, by its pixmap.
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.first(), QStringLiteral("Tiklo Version 1.0"));
        auto* ok = qobject_cast<QPushButton*>(FindTemplateControl(about, kKonec));
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        bool iconShown = false;
        for (const QLabel* label : about.findChildren<QLabel*>())
            iconShown = iconShown || !label->pixmap().isNull();
        QVERIFY(iconShown);

        // show() returns at once where exec() would block, so the test can click the button itself
        // and then read the result.
        about.show();
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // Values 16 to 31 open the About box, as does the button; other window
    // commands do nothing the program sees.
    void aboutOpens_data()
    {
        // The rows stand on both sides of the range. Values 16 to 31 are those that give 16 when
        // the lowest four bits are dropped: 31 gives 16, but 15 gives 0 and 32 gives 32.
        QTest::addColumn<int>("command");  // -1: the "About" button
        QTest::addColumn<int>("boxes");
        QTest::newRow("button") << -1 << 1;
        QTest::newRow("16") << 16 << 1;
        QTest::newRow("31") << 31 << 1;
        QTest::newRow("15") << 15 << 0;
        QTest::newRow("32") << 32 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("close 0xF060") << 0xF060 << 0;
        // Bit 0x10 is already set in 0xF010, so the value is still 0xF010. It shows that this bit
        // alone is not enough to open the box: the higher bits have to be zero.
        QTest::newRow("0xF010 | 0x10") << (0xF010 | 0x10) << 0;
    }
    void aboutOpens()
    {
        QFETCH(int, command);
        QFETCH(int, boxes);
        CStartTimerDlg dlg;
        AboutCounter counter;
        CModalWatcher watcher([&counter](QWidget* modal) { counter(modal); });
        // Either call returns only after the watcher has rejected the box it opened, so the count
        // can be read right away. The window is not shown here, so its start-up does not come in
        // between.
        if (command < 0)
            qobject_cast<QPushButton*>(dlg.Control(kAboutButton))->click();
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
        // The timer has to be seen running, with its full period, before HoldStartUp() stops it.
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
                                  // value(3) gives null when the menu has fewer than four entries,
                                  // and the test then fails on its comparisons instead of
                                  // crashing. The action is also the context of the single shot:
                                  // if it were deleted first, the call would be dropped. Triggered
                                  // inside this callback, the About box would block the poll
                                  // timer's own handler, and the watcher could not close it.
                                  if (about)
                                      QTimer::singleShot(0, about, &QAction::trigger);
                              });
        // A point just inside the lower left corner, meant to lie on the window's background and
        // not on a control.
        const QPoint background(2, dlg.height() - 2);
        QContextMenuEvent event(QContextMenuEvent::Reason(reason), background, dlg.mapToGlobal(background));
        QApplication::sendEvent(&dlg, &event);
        QTRY_COMPARE(counter.count, 1);
        // The empty string is the separator's text. It counts as an entry, which puts the About
        // entry at index 3, the one the callback above picks.
        const QStringList expected{QStringLiteral("Uložit rozvrh…"), QStringLiteral("Načíst rozvrh…"), QString(),
                                   QString::fromUtf8(kAboutMenuText), QStringLiteral("Změřit odchylku hodin jednotky")};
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
        // Keyboard focus takes effect only in the active window, so the window is made active
        // before setFocus() and the key clicks.
        QApplication::setActiveWindow(&dlg);
        // The spy records only signals sent after it was made, so it has to stand before the step
        // that ends the dialog.
        QSignalSpy finished(&dlg, &QDialog::finished);
        // Date and time pickers are different classes, so both branches are cast to their common
        // base to give the expression one type.
        QDateTimeEdit* picker = how == "enter in date" ? static_cast<QDateTimeEdit*>(dlg.DateCtrl(3))
                                                       : static_cast<QDateTimeEdit*>(dlg.TimeCtrl(3));
        picker->show();
        if (how == "konec") {
            QTest::mouseClick(dlg.Control(kKonec), Qt::LeftButton);
        } else if (how == "enter on konec") {
            dlg.Control(kKonec)->setFocus();
            QTest::keyClick(dlg.Control(kKonec), Qt::Key_Return);
        } else if (how.startsWith("enter in")) {
            picker->setFocus();
            // Return on the main keyboard and Enter on the keypad are separate key codes, and
            // neither may end the dialog.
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
        // Ending must be signalled exactly once; the signal's single argument is the dialog's
        // result.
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
        // A known value away from the limits of the range, so that a wheel step has room to change
        // it.
        picker->setDateTime(QDateTime(QDate(2027, 1, 1), QTime(6, 0, 0)));
        // In the unfocused rows another control gets the focus explicitly, because the picker
        // might otherwise receive it by default.
        if (focused)
            picker->setFocus();
        else
            dlg.Control(kAboutButton)->setFocus();
        const QDateTime before = picker->dateTime();

        const QPoint at(4, picker->height() / 2);
        // An angle delta of 120 is one notch of a usual mouse wheel, 15 degrees in units of an
        // eighth.
        QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(picker, &wheel);
        // One comparison covers both cases: the value must change when the picker has the focus
        // and must stay when it does not.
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
        // The font is set before the dialogs are built, so that they are laid out for it from the
        // start.
        QApplication::setFont(font);
        // The guard restores the font also when a failed check returns early. Being declared
        // before the dialogs, it runs after they have been destroyed.
        const auto restore = qScopeGuard([&original] { QApplication::setFont(original); });

        CStartTimerDlg dlg;
        CAboutDlg about;
        for (QDialog* dialog : {static_cast<QDialog*>(&dlg), static_cast<QDialog*>(&about)}) {
            const QList<QWidget*> widgets = TemplateWidgets(*dialog);
            // With an empty list the loops below would check nothing and the test would pass
            // without having looked at a control.
            QVERIFY(!widgets.isEmpty());
            for (int i = 0; i < widgets.size(); ++i) {
                const QWidget* w = widgets[i];
                const QString name = w->objectName();
                const QSize hint = w->sizeHint();
                // The size hint is what a control needs for its text in the current font, so a
                // control smaller than that in either direction would cut its text off.
                QVERIFY2(w->width() >= hint.width() && w->height() >= hint.height(),
                         qPrintable(QStringLiteral("%1 is %2x%3, needs %4x%5")
                                        .arg(name)
                                        .arg(w->width())
                                        .arg(w->height())
                                        .arg(hint.width())
                                        .arg(hint.height())));
                QVERIFY2(dialog->rect().contains(w->geometry()), qPrintable(name));
                // Starting at i + 1 compares each pair once and no control with itself. Rectangles
                // that merely touch share no pixel and do not count as overlapping.
                for (int j = i + 1; j < widgets.size(); ++j)
                    QVERIFY2(!w->geometry().intersects(widgets[j]->geometry()),
                             qPrintable(name + QStringLiteral(" overlaps ") + widgets[j]->objectName()));
            }
        }

        // Buttons in one column right of the pickers, in the template's order.
        const int pickersRight = dlg.TimeCtrl(CStartTimerDlg::ROW_CLOCK)->geometry().right();
        // Starting at -1 lets the first button stand at the very top, y = 0. After that each
        // button must begin below the last pixel row of the one before.
        int above = -1;
        for (int id : {kAboutButton, 1017, 1018, kKonec}) {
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
