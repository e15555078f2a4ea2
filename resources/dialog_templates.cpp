/*
 * Holds the layout of the three dialogs as tables built at compile time. Each DlgTemplate joins an
 * id, a caption and a size with a span over one of the control arrays, so it refers to its
 * controls and holds no copy. QT_TRANSLATE_NOOP marks a text for extraction and leaves the string
 * as it is, so the translation has to be looked up where the text is shown.
 */
#include "dialog_templates.h"

#include <QtGlobal>

#include <array>

namespace {

using K = DlgKind;

// DlgControl stores its id as a plain int, which lets kStaticId (-1) stand beside the named ids. A
// scoped enum does not convert to int by itself, hence the cast.
constexpr int Id(ControlId id)
{
    return static_cast<int>(id);
}

constexpr std::array kAboutControls{
    DlgControl{K::Icon, kStaticId, "", 13, 18, 21, 20},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Tiklo Version 1.0"), 40, 15, 119, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Copyright © vývojáři projektu Tiklo"), 40, 26, 160, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Kontakt: tiklo@example.org"), 40, 37, 99, 8},
    DlgControl{K::DefaultButton, Id(ControlId::Ok), QT_TRANSLATE_NOOP("DlgTemplate", "OK"), 79, 50, 50, 14},
};

// The order of the entries is the tab order, not the order on screen: each row gives its date,
// then its time, and Set comes before Load although it lies lower (y 93 against 60). The start
// rows are 15 units apart, from y 37 for Start1 to 37 + 6 * 15 = 127 for Start7.
constexpr std::array kMainControls{
    DlgControl{K::DatePicker, Id(ControlId::ClockDate), "", 57, 7, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::ClockTime), "", 127, 7, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start1Date), "", 57, 37, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start1Time), "", 127, 37, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start2Date), "", 57, 52, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start2Time), "", 127, 52, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start3Date), "", 57, 67, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start3Time), "", 127, 67, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start4Date), "", 57, 82, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start4Time), "", 127, 82, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start5Date), "", 57, 97, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start5Time), "", 127, 97, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start6Date), "", 57, 112, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start6Time), "", 127, 112, 55, 15},
    DlgControl{K::DatePicker, Id(ControlId::Start7Date), "", 57, 127, 61, 15},
    DlgControl{K::TimePicker, Id(ControlId::Start7Time), "", 127, 127, 55, 15},
    DlgControl{K::PushButton, Id(ControlId::Set), QT_TRANSLATE_NOOP("DlgTemplate", "&Nastav"), 203, 93, 50, 14},
    DlgControl{K::PushButton, Id(ControlId::Load), QT_TRANSLATE_NOOP("DlgTemplate", "Nač&ti"), 203, 60, 50, 14},
    DlgControl{K::DefaultButton, Id(ControlId::Ok), QT_TRANSLATE_NOOP("DlgTemplate", "&Konec"), 203, 129, 50, 14},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Aktuální čas:"), 7, 9, 42, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 1:"), 18, 39, 24, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 2:"), 17, 55, 24, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 3:"), 17, 71, 24, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 4:"), 17, 85, 24, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 5:"), 17, 99, 24, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 6:"), 17, 115, 24, 8},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "Start 7:"), 17, 129, 24, 8},
    DlgControl{K::PushButton, Id(ControlId::About), QT_TRANSLATE_NOOP("DlgTemplate", "&About"), 203, 7, 50, 14},
};

// PortCombo has the same number as About (1000), so an id identifies a control only together with
// its template.
constexpr std::array kPortControls{
    DlgControl{K::DefaultButton, Id(ControlId::Ok), QT_TRANSLATE_NOOP("DlgTemplate", "Připo&jit"), 45, 44, 50, 14},
    DlgControl{K::ComboBox, Id(ControlId::PortCombo), "", 41, 17, 65, 56},
    DlgControl{K::Label, kStaticId, QT_TRANSLATE_NOOP("DlgTemplate", "&Port:"), 21, 20, 16, 8},
};

}  // namespace

// These are const at namespace scope and get external linkage from the extern declarations in the
// header. Their spans stay valid because the arrays have static storage.
const DlgTemplate kAboutTemplate{100, QT_TRANSLATE_NOOP("DlgTemplate", "About Tiklo"), 207, 71, kAboutControls};
const DlgTemplate kMainTemplate{102, QT_TRANSLATE_NOOP("DlgTemplate", "Tiklo"), 260, 150, kMainControls};
const DlgTemplate kPortTemplate{129, QT_TRANSLATE_NOOP("DlgTemplate", "Výběr COMu"), 135, 86, kPortControls};

const char* const kAboutMenuText = QT_TRANSLATE_NOOP("DlgTemplate", "&About Tiklo...");
