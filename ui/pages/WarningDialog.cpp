/*
 * Builds the modal warning boxes from one shared setup: critical icon, empty title, the program's
 * icon and a text looked up in the WarningDialog context. The power box is shown again until mains
 * power is present, and its Close label may sit on either standard button.
 */
#include "WarningDialog.h"

#include "base/SystemUtils.h"
#include "ui/AppContext.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

namespace WarningDialog {

namespace {

QString text(const char* key) { return QCoreApplication::translate("WarningDialog", key); }

void prepare(QMessageBox& box, const char* key)
{
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(QString());
    box.setWindowFlags(Qt::Dialog);
    box.setWindowIcon(QIcon(QStringLiteral(":/images/archive_exe.ico")));
    box.setText(text(key));
}

// True when the box ended with the button labelled Close.
bool askPowerOnce(QWidget* parent, PowerBoxLayout layout)
{
    QMessageBox box(parent);
    prepare(box, "STR_ACPower");
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Close);
    // With CloseOnOkButton the Ok button is labelled Close and the Close button OK, so the answer
    // is compared with whichever button carries Close, not a fixed one.
    const bool closeOnOk = layout == PowerBoxLayout::CloseOnOkButton;
    const auto closing = closeOnOk ? QMessageBox::Ok : QMessageBox::Close;
    const auto going = closeOnOk ? QMessageBox::Close : QMessageBox::Ok;
    box.button(closing)->setText(text("STR_Close"));
    box.button(going)->setText(text("STR_Ok"));
    box.setDefaultButton(going);
    const int answer = box.exec();
    box.hide();
    return answer == closing;
}

} // namespace

void showMultipleReaders(QWidget* parent)
{
    QMessageBox box(parent);
    prepare(box, "STR_MultipleDevices");
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(text("STR_Ok"));
    box.exec();
    box.hide();
}

bool waitForMainsPower(QWidget* parent, PowerBoxLayout layout)
{
    // Checked before each box: on mains power no box appears and false is returned at once.
    while (!isOnAcPower()) {
        // A stop ends the box unanswered, and every box after it at once: leave as on Close.
        if (askPowerOnce(parent, layout) || AppContext::stopping())
            return true;
    }
    return false;
}

} // namespace WarningDialog
