#pragma once

#include "dialog_templates.h"

#include <QIcon>
#include <QString>

#include <vector>

class QDialog;
class QFont;
class QWidget;

// Builds a dialog's controls from its template.
//
// One widget per template entry, created as a child of `dialog` (which owns
// it), in template order; that order is also the tab order. By kind:
//   PushButton     QPushButton
//   DefaultButton  QPushButton that is the dialog's default button
//   Label          QLabel, plain text (an ampersand is shown as such)
//   DatePicker     QDateEdit: the locale's short date with a four-digit year,
//                  calendar drop-down (also on Alt+Down and F4), years
//                  100..9999, typed text accepted
//   TimePicker     QTimeEdit: the locale's time with seconds, spin buttons
//   ComboBox       editable QComboBox; the template height is that of the
//                  dropped list, the field itself is as high as it needs
//   Icon           QLabel showing AppIcon(); the text is not used
// Texts and the caption are shown translated (context "DlgTemplate").
// Every widget carries its template id (TemplateControlId) and the object
// name "ctl<id>", or "static<index>" for kStaticId entries. Buttons with id 1
// and 2 are wired to the dialog's accept() and reject() (virtual, so an
// override is what runs). The dialog gets the template's caption, the window
// flags of a dialog with title, window menu and close box (no minimize or
// maximize box), and its controls placed by LayoutTemplateControls.
// Returns the widgets in template order.
std::vector<QWidget*> BuildTemplateControls(QDialog& dialog, const DlgTemplate& tmpl);

// Places the controls built from `tmpl` again and fixes the dialog's size:
// template positions scaled by DialogUnitsFor(dialog.font()), every control at
// least as large as its size hint; a control that had to grow pushes every
// edge right of it (below it) on by as much, so columns and rows keep the
// template's arrangement and no text is clipped. Call it again after a change
// of font or of contents that changes a size hint (e.g. a filled list).
void LayoutTemplateControls(QDialog& dialog, const DlgTemplate& tmpl);

// The control of `dialog` with template id `id`; null when there is none or
// when `id` is kStaticId.
QWidget* FindTemplateControl(const QWidget& dialog, int id);
inline QWidget* FindTemplateControl(const QWidget& dialog, ControlId id)
{
    return FindTemplateControl(dialog, static_cast<int>(id));
}

// Template id of a widget built by BuildTemplateControls; kStaticId for any
// other widget (and for null).
int TemplateControlId(const QWidget* widget);

// Dialog-unit scale of a font: 4 horizontal units are `baseX` pixels (the
// average width of the Latin letters), 8 vertical units are `baseY` pixels
// (the font's line height).
struct DialogUnits {
    int baseX = 0;
    int baseY = 0;
    int X(int dlu) const;  // rounded to the nearest pixel
    int Y(int dlu) const;
};
DialogUnits DialogUnitsFor(const QFont& font);

// Display formats of the pickers made from a locale's short formats
// (QLocale::dateFormat / timeFormat with QLocale::ShortFormat): the date with
// its year widened to "yyyy", the time with seconds and no time-zone part.
QString PickerDateFormat(const QString& shortDateFormat);
QString PickerTimeFormat(const QString& shortTimeFormat);

// The application icon (resource 131), from the resources compiled into the
// user-interface library. Never null once the library is linked.
QIcon AppIcon();
