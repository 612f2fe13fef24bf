<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>Application</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>LTR</translation>
    </message>
    <message>
        <source>STR_AppDisplayName</source>
        <translation>Reader Software Update</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>LTR</translation>
    </message>
</context>
<context>
    <name>Wizard</name>
    <message>
        <source>STR_WizardHelpButton</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>STR_WizardNextButton</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>STR_WizardBackButton</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>STR_WizardCancelButton</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>STR_WizardFinishButton</source>
        <translation>Finish</translation>
    </message>
    <message>
        <source>STR_UpgradingPageCount</source>
        <translation>Step %1 of %2</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>STR_Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>STR_Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>STR_MultipleDevices</source>
        <translation>Multiple Readers are connected. Please disconnect all Readers and restart the process with only one Reader connected.</translation>
    </message>
    <message>
        <source>STR_ACPower</source>
        <translation>Please connect your computer to a power source in order to begin the update.</translation>
    </message>
</context>
<context>
    <name>WizardPageWelcome</name>
    <message>
        <source>STR_WelcomePageTitle</source>
        <translation>Welcome</translation>
    </message>
    <message>
        <source>STR_WelcomePageMessage</source>
        <translation>This program updates the software of your Reader. Choose your language, then click "Next" to continue.</translation>
    </message>
    <message>
        <source>STR_WelcomePageImportant</source>
        <translation>IMPORTANT:</translation>
    </message>
    <message>
        <source>STR_WelcomePageLine1</source>
        <translation>After the update, your Reader will not be able to scan a Sensor that you are wearing now.</translation>
    </message>
    <message>
        <source>STR_WelcomePageWarning</source>
        <translation>For more information about this update, click %1here%2.</translation>
    </message>
    <message>
        <source>STR_langName_pl_PL</source>
        <translation>Polski</translation>
    </message>
    <message>
        <source>STR_langName_pt_PT</source>
        <translation>Português</translation>
    </message>
    <message>
        <source>STR_langName_el_GR</source>
        <translation>Ελληνικά</translation>
    </message>
    <message>
        <source>STR_langName_en_GB</source>
        <translation>English</translation>
    </message>
</context>
<context>
    <name>WizardPageConnect</name>
    <message>
        <source>STR_ConnectPageTitle</source>
        <translation>Connect Reader to your computer</translation>
    </message>
    <message>
        <source>STR_ConnectPageMessage</source>
        <translation>Plug the USB cable included in your Reader Kit into a USB port on your computer. Plug the other end of the cable into the USB port on the Reader. Click "Next" when you are done.</translation>
    </message>
</context>
<context>
    <name>WizardPageReady</name>
    <message>
        <source>STR_ReadyPageTitle</source>
        <translation>Ready to start update</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage</source>
        <translation>Click "Next" to start the update process. It may take a few minutes to complete.</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage2</source>
        <translation>By clicking "Next" you agree to update your Reader to the latest software version.</translation>
    </message>
</context>
<context>
    <name>WizardPageUpgrading</name>
    <message>
        <source>STR_UpgradingPageTitle</source>
        <translation>Performing Update</translation>
    </message>
    <message>
        <source>STR_UpgradingPageMessage</source>
        <translation>Please wait while your Reader is being updated. Do not unplug the Reader from the computer or turn off the computer. This may take a few minutes.</translation>
    </message>
    <message>
        <source>STR_UpgradePage_UpgradingTo</source>
        <translation>Updating %1</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorImportant</source>
        <translation>IMPORTANT:

</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorWarning</source>
        <translation>You are currently wearing a Sensor. After updating your Reader, it will be unable to scan any Sensor you are currently wearing.</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSure</source>
        <translation>
Are you sure you want to continue with the update?
</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureNo</source>
        <translation>No</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureYes</source>
        <translation>Yes</translation>
    </message>
</context>
<context>
    <name>WizardPageSuccess</name>
    <message>
        <source>STR_SuccessPageTitle</source>
        <translation>Update Successful</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Upgraded</source>
        <translation>Your Reader was successfully updated. You may now unplug it from your computer.</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Instructions</source>
        <translation>Download the User's Manual and other supporting documentation by clicking %1here%2.</translation>
    </message>
</context>
<context>
    <name>WizardPageFailure</name>
    <message>
        <source>STR_FailurePageTitle_Incompatible</source>
        <translation>Incompatible Reader</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Incompatible</source>
        <translation>The Reader you are trying to update is not compatible with this software update. Click %1here%2 for more information.</translation>
    </message>
    <message>
        <source>STR_FailurePageTitle_Unsuccessful</source>
        <translation>Update Unsuccessful</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Unsuccessful</source>
        <translation>Your Reader was not updated. Please try the update process again by clicking the "Try Again" button below. If the problem persists, please contact Customer Service.</translation>
    </message>
    <message>
        <source>STR_WizardRestartButton</source>
        <translation>Try Again</translation>
    </message>
</context>
<context>
    <name>WizardPageUptodate</name>
    <message>
        <source>STR_UptodatePageTitle_Uptodate</source>
        <translation>Reader software is already up-to-date</translation>
    </message>
    <message>
        <source>STR_UptodatePageMessage_Uptodate</source>
        <translation>The Reader you are trying to update is already up-to-date. No further update is necessary.</translation>
    </message>
</context>
</TS>
