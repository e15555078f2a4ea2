#pragma once

#include <span>

// The dialog templates as data: every control with its id, text, kind and
// position in dialog units (the font's average character width / 4
// horizontally, its height / 8 vertically). Texts are UTF-8 and Czech, the
// source texts of the translation context "DlgTemplate"; an ampersand in a
// button's text, or in a label's that has a buddy, marks its mnemonic.
enum class DlgKind { PushButton, DefaultButton, Label, DatePicker, TimePicker, ComboBox, Icon };

constexpr int kStaticId = -1;  // labels and icons that no code refers to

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
