#pragma once

// The modal warning boxes of the pages (texts of context "WarningDialog").

class QWidget;

namespace WarningDialog {

// "Multiple Readers are connected ..." with one OK button.
void showMultipleReaders(QWidget* parent);

// The two arrangements of the power box: which standard button carries "Close".
enum class PowerBoxLayout {
    CloseOnCloseButton, // Connect page: Ok labelled OK (default), Close labelled Close
    CloseOnOkButton,    // Welcome and Ready pages: Close labelled OK (default), Ok labelled Close
};

// Asks until mains power is present. True when the user chose Close or the program
// is stopping (the caller then quits the application); false once on mains power.
bool waitForMainsPower(QWidget* parent, PowerBoxLayout layout);

} // namespace WarningDialog
