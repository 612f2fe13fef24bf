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
        <source>STR_WelcomePageUpdateRunning</source>
        <translation>Another update is running on this computer. "Next" becomes available when it ends.</translation>
    </message>
    <message>
        <source>STR_WelcomePageUpgradeLockUnusable</source>
        <translation>This wizard cannot update a Reader now. It needs a file that keeps two updates from running at the same time, and it cannot use that file: %1. The administrator of this computer can correct this; then start the wizard again.</translation>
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
    <message>
        <source>STR_ConnectPageNoAccess</source>
        <translation>A Reader is connected, but this computer does not allow the program to use it. Ask your administrator to install the Reader access rule (70-kestor-readers.rules), then unplug the Reader and plug it in again.</translation>
    </message>
    <message>
        <source>STR_ConnectPageNoAnswer</source>
        <translation>A Reader is connected, but it does not answer. Unplug the Reader, wait a few seconds and plug it in again.</translation>
    </message>
    <message>
        <source>STR_ConnectPageHeld</source>
        <translation>A Reader is connected, but another program is using it. Close that program, or wait until it has finished: you do not need to unplug the Reader, this page finds it by itself as soon as it is free.</translation>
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
    <name>ResultPage</name>
    <message>
        <source>STR_ResultPageReportLost</source>
        <translation>The report on this update could not be saved to %1 (%2), and it could not be sent either. If you contact Customer Service about this update, please tell them.</translation>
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
<context>
    <name>DebugDialog</name>
    <message>
        <source>Debug</source>
        <translation>Debug</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Mock Reader Options</source>
        <translation>Mock Reader Options</translation>
    </message>
    <message>
        <source>Firmware version : </source>
        <translation>Firmware version : </translation>
    </message>
    <message>
        <source>Market: </source>
        <translation>Market: </translation>
    </message>
    <message>
        <source>Lang set: </source>
        <translation>Lang set: </translation>
    </message>
    <message>
        <source>Lang: </source>
        <translation>Lang: </translation>
    </message>
    <message>
        <source>Uom: </source>
        <translation>Uom: </translation>
    </message>
    <message>
        <source>Brandname: </source>
        <translation>Brandname: </translation>
    </message>
    <message>
        <source>Active Sensor</source>
        <translation>Active Sensor</translation>
    </message>
    <message>
        <source>Detach reader</source>
        <translation>Detach reader</translation>
    </message>
    <message>
        <source>Attach reader</source>
        <translation>Attach reader</translation>
    </message>
    <message>
        <source>Delayed Detach reader</source>
        <translation>Delayed Detach reader</translation>
    </message>
    <message>
        <source>Delayed Attach reader</source>
        <translation>Delayed Attach reader</translation>
    </message>
    <message>
        <source>Force upgrade failure</source>
        <translation>Force upgrade failure</translation>
    </message>
    <message>
        <source>No init config</source>
        <translation>No init config</translation>
    </message>
    <message>
        <source>Test Options</source>
        <translation>Test Options</translation>
    </message>
    <message>
        <source>Version: </source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>OS Version</source>
        <translation>OS Version</translation>
    </message>
    <message>
        <source>System Info</source>
        <translation>System Info</translation>
    </message>
    <message>
        <source>debug</source>
        <translation>debug</translation>
    </message>
    <message>
        <source>start reboot</source>
        <translation>start reboot</translation>
    </message>
    <message>
        <source>stop reboot</source>
        <translation>stop reboot</translation>
    </message>
    <message>
        <source>validate</source>
        <translation>validate</translation>
    </message>
    <message>
        <source>send cmd</source>
        <translation>send cmd</translation>
    </message>
    <message>
        <source>execute cmd</source>
        <translation>execute cmd</translation>
    </message>
    <message>
        <source>create config</source>
        <translation>create config</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>OS Name: %1
OS Version: %2
OS is 32bit: %3
Current Locale: %4
App Version: %5
Advisory: %6
</source>
        <translation>OS Name: %1
OS Version: %2
OS is 32bit: %3
Current Locale: %4
App Version: %5
Advisory: %6
</translation>
    </message>
    <message>
        <source>Locked</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>Unlocked</source>
        <translation>Unlocked</translation>
    </message>
    <message>
        <source>A problem was encountered while trying to generate the system information file.</source>
        <translation>A problem was encountered while trying to generate the system information file.</translation>
    </message>
    <message>
        <source>A problem was encountered while trying to open the system information viewer application.</source>
        <translation>A problem was encountered while trying to open the system information viewer application.</translation>
    </message>
    <message>
        <source>Released the lock</source>
        <translation>Released the lock</translation>
    </message>
    <message>
        <source>Got the lock</source>
        <translation>Got the lock</translation>
    </message>
    <message>
        <source>No devices attached</source>
        <translation>No devices attached</translation>
    </message>
    <message>
        <source>Upgrade in progress</source>
        <translation>Upgrade in progress</translation>
    </message>
    <message>
        <source>Waiting for the reply to the last command</source>
        <translation>Waiting for the reply to the last command</translation>
    </message>
    <message>
        <source>Already rebooting</source>
        <translation>Already rebooting</translation>
    </message>
    <message>
        <source>Starting rebooting</source>
        <translation>Starting rebooting</translation>
    </message>
    <message>
        <source>No command to send</source>
        <translation>No command to send</translation>
    </message>
    <message>
        <source>Command too long (%1 bytes, at most %2), not sent</source>
        <translation>Command too long (%1 bytes, at most %2), not sent</translation>
    </message>
    <message>
        <source>Device not connected</source>
        <translation>Device not connected</translation>
    </message>
    <message>
        <source>Sending command -&gt; [%1]</source>
        <translation>Sending command -&gt; [%1]</translation>
    </message>
    <message>
        <source>Command not sent</source>
        <translation>Command not sent</translation>
    </message>
    <message>
        <source>Reader busy</source>
        <translation>Reader busy</translation>
    </message>
    <message>
        <source>unknown command</source>
        <translation>unknown command</translation>
    </message>
    <message>
        <source>File already exists </source>
        <translation>File already exists </translation>
    </message>
    <message>
        <source>Cannot open %1 for reading: %2</source>
        <translation>Cannot open %1 for reading: %2</translation>
    </message>
    <message>
        <source>Config file empty</source>
        <translation>Config file empty</translation>
    </message>
    <message>
        <source>Cannot create </source>
        <translation>Cannot create </translation>
    </message>
    <message>
        <source>Default file created: </source>
        <translation>Default file created: </translation>
    </message>
    <message>
        <source>No attached devices</source>
        <translation>No attached devices</translation>
    </message>
    <message>
        <source>Force just config on next upgrade</source>
        <translation>Force just config on next upgrade</translation>
    </message>
    <message>
        <source>Force failure (%1) on next upgrade, reader must already be attached</source>
        <translation>Force failure (%1) on next upgrade, reader must already be attached</translation>
    </message>
    <message>
        <source>%1 %2 attached, rebooting %3</source>
        <translation>%1 %2 attached, rebooting %3</translation>
    </message>
    <message>
        <source>deviceAttached id: %1</source>
        <translation>deviceAttached id: %1</translation>
    </message>
    <message>
        <source>Current version: [%1]</source>
        <translation>Current version: [%1]</translation>
    </message>
    <message>
        <source>Upgradeable to version: [%1]</source>
        <translation>Upgradeable to version: [%1]</translation>
    </message>
    <message>
        <source> Has further upgrades</source>
        <translation> Has further upgrades</translation>
    </message>
    <message>
        <source> No upgrades</source>
        <translation> No upgrades</translation>
    </message>
    <message>
        <source>deviceDetached %1</source>
        <translation>deviceDetached %1</translation>
    </message>
    <message>
        <source>Success, upgrade finished</source>
        <translation>Success, upgrade finished</translation>
    </message>
    <message>
        <source>Failure, upgrade finished</source>
        <translation>Failure, upgrade finished</translation>
    </message>
    <message>
        <source>Success, command success</source>
        <translation>Success, command success</translation>
    </message>
    <message>
        <source>Failure, command failed</source>
        <translation>Failure, command failed</translation>
    </message>
</context>
</TS>
