#pragma once

#include <span>

// The dialog templates as data: every control with its id, text, kind and
// position in dialog units (the font's average character width / 4
// horizontally, its height / 8 vertically). Texts are UTF-8 and Czech, the
// source texts of the translation context "DlgTemplate"; an ampersand in a
// button's text, or in a label's that has a buddy, marks its mnemonic.
enum class DlgKind { PushButton, DefaultButton, Label, DatePicker, TimePicker, ComboBox, Icon };

constexpr int kStaticId = -1;  // labels and icons that no code refers to

// The ids of the controls that code refers to. The main window's pickers are
// named by their row; their numbers do not follow the rows.
enum class ControlId : int {
    Ok = 1,  // the default button: the main window's "Konec", the About box's "OK", the port dialog's "Připojit"
    About = 1000,
    ClockDate = 1001,
    Start1Time = 1002,
    Start1Date = 1003,
    Start2Date = 1004,
    Start3Date = 1005,
    Start4Date = 1006,
    Start5Date = 1007,
    Start6Date = 1008,
    Start7Date = 1009,
    ClockTime = 1010,
    Start6Time = 1011,
    Start7Time = 1012,
    Start4Time = 1013,
    Start5Time = 1014,
    Start3Time = 1015,
    Start2Time = 1016,
    Load = 1017,  // "Načti"
    Set = 1018,   // "Nastav"
    PortCombo = 1000,  // the port dialog's field (a template of its own)
};

struct DlgControl {
    DlgKind kind;
    int id;
    const char* text;
    int x, y, cx, cy;
};

struct DlgTemplate {
    int id;
    const char* caption;
    int cx, cy;
    std::span<const DlgControl> controls;  // template order = tab order
};

extern const DlgTemplate kAboutTemplate;  // 100
extern const DlgTemplate kMainTemplate;   // 102
extern const DlgTemplate kPortTemplate;   // 129

// String 101, the window-menu entry that opens the About box.
extern const char* const kAboutMenuText;
