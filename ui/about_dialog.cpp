/*
 * Fills the dialog from a template and sets its icon.
 */
#include "about_dialog.h"

#include "dialog_templates.h"
#include "template_layout.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    BuildTemplateControls(*this, kAboutTemplate);
    setWindowIcon(AppIcon());
}
