<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Translated without a native speaker: every message needs review by one. -->
<TS version="2.1" language="el_GR">
<context>
    <name>Application</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>LTR</translation>
    </message>
    <message>
        <source>STR_AppDisplayName</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ενημέρωση λογισμικού</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>LTR</translation>
    </message>
</context>
<context>
    <name>Wizard</name>
    <message>
        <source>STR_WizardHelpButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Βοήθεια</translation>
    </message>
    <message>
        <source>STR_WizardNextButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Επόμενο</translation>
    </message>
    <message>
        <source>STR_WizardBackButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Πίσω</translation>
    </message>
    <message>
        <source>STR_WizardCancelButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Άκυρο</translation>
    </message>
    <message>
        <source>STR_WizardFinishButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Τέλος</translation>
    </message>
    <message>
        <source>STR_UpgradingPageCount</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Βήμα %1 από %2</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>STR_Close</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Κλείσιμο</translation>
    </message>
    <message>
        <source>STR_Ok</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>OK</translation>
    </message>
    <message>
        <source>STR_MultipleDevices</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Είναι συνδεδεμένες πολλές συσκευές ανάγνωσης. Αποσυνδέστε όλες τις συσκευές και ξεκινήστε ξανά τη διαδικασία με μόνο μία συνδεδεμένη συσκευή.</translation>
    </message>
    <message>
        <source>STR_ACPower</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Συνδέστε τον υπολογιστή σας σε πηγή ρεύματος για να ξεκινήσει η ενημέρωση.</translation>
    </message>
</context>
<context>
    <name>WizardPageWelcome</name>
    <message>
        <source>STR_WelcomePageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Καλώς ήρθατε</translation>
    </message>
    <message>
        <source>STR_WelcomePageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Αυτό το πρόγραμμα ενημερώνει το λογισμικό της συσκευής ανάγνωσης. Επιλέξτε γλώσσα και πατήστε «Επόμενο» για να συνεχίσετε.</translation>
    </message>
    <message>
        <source>STR_WelcomePageImportant</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>ΣΗΜΑΝΤΙΚΟ:</translation>
    </message>
    <message>
        <source>STR_WelcomePageLine1</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Μετά την ενημέρωση, η συσκευή δεν θα μπορεί να σαρώσει τον αισθητήρα που φοράτε τώρα.</translation>
    </message>
    <message>
        <source>STR_WelcomePageWarning</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Για περισσότερες πληροφορίες σχετικά με την ενημέρωση, πατήστε %1εδώ%2.</translation>
    </message>
    <message>
        <source>STR_langName_pl_PL</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Polski</translation>
    </message>
    <message>
        <source>STR_langName_pt_PT</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Português</translation>
    </message>
    <message>
        <source>STR_langName_el_GR</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ελληνικά</translation>
    </message>
    <message>
        <source>STR_langName_en_GB</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>English</translation>
    </message>
</context>
<context>
    <name>WizardPageConnect</name>
    <message>
        <source>STR_ConnectPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Συνδέστε τη συσκευή ανάγνωσης στον υπολογιστή</translation>
    </message>
    <message>
        <source>STR_ConnectPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Συνδέστε το καλώδιο USB της συσκευασίας σε μια θύρα USB του υπολογιστή. Συνδέστε την άλλη άκρη του καλωδίου στη θύρα USB της συσκευής ανάγνωσης. Πατήστε «Επόμενο» όταν τελειώσετε.</translation>
    </message>
</context>
<context>
    <name>WizardPageReady</name>
    <message>
        <source>STR_ReadyPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Έτοιμο για έναρξη ενημέρωσης</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Πατήστε «Επόμενο» για να ξεκινήσει η ενημέρωση. Μπορεί να διαρκέσει μερικά λεπτά.</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage2</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Πατώντας «Επόμενο» συμφωνείτε να ενημερωθεί η συσκευή ανάγνωσης στην πιο πρόσφατη έκδοση λογισμικού.</translation>
    </message>
</context>
<context>
    <name>WizardPageUpgrading</name>
    <message>
        <source>STR_UpgradingPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ενημέρωση σε εξέλιξη</translation>
    </message>
    <message>
        <source>STR_UpgradingPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Περιμένετε όσο ενημερώνεται η συσκευή ανάγνωσης. Μην την αποσυνδέσετε από τον υπολογιστή και μην απενεργοποιήσετε τον υπολογιστή. Μπορεί να διαρκέσει μερικά λεπτά.</translation>
    </message>
    <message>
        <source>STR_UpgradePage_UpgradingTo</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ενημέρωση σε %1</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorImportant</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>ΣΗΜΑΝΤΙΚΟ:

</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorWarning</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Φοράτε αυτή τη στιγμή έναν αισθητήρα. Μετά την ενημέρωση, η συσκευή δεν θα μπορεί να σαρώσει τον αισθητήρα που φοράτε.</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSure</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>
Είστε βέβαιοι ότι θέλετε να συνεχίσετε την ενημέρωση;
</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureNo</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Όχι</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureYes</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ναι</translation>
    </message>
</context>
<context>
    <name>WizardPageSuccess</name>
    <message>
        <source>STR_SuccessPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Επιτυχής ενημέρωση</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Upgraded</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Η συσκευή ανάγνωσης ενημερώθηκε με επιτυχία. Μπορείτε τώρα να την αποσυνδέσετε από τον υπολογιστή.</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Instructions</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Κατεβάστε το εγχειρίδιο χρήσης και άλλα υποστηρικτικά έγγραφα πατώντας %1εδώ%2.</translation>
    </message>
</context>
<context>
    <name>WizardPageFailure</name>
    <message>
        <source>STR_FailurePageTitle_Incompatible</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Μη συμβατή συσκευή ανάγνωσης</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Incompatible</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Η συσκευή που προσπαθείτε να ενημερώσετε δεν είναι συμβατή με αυτή την ενημέρωση λογισμικού. Πατήστε %1εδώ%2 για περισσότερες πληροφορίες.</translation>
    </message>
    <message>
        <source>STR_FailurePageTitle_Unsuccessful</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Η ενημέρωση απέτυχε</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Unsuccessful</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Η συσκευή ανάγνωσης δεν ενημερώθηκε. Δοκιμάστε ξανά πατώντας το κουμπί «Δοκιμάστε ξανά» παρακάτω. Αν το πρόβλημα παραμένει, επικοινωνήστε με την Εξυπηρέτηση Πελατών.</translation>
    </message>
    <message>
        <source>STR_WizardRestartButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Δοκιμάστε ξανά</translation>
    </message>
</context>
<context>
    <name>WizardPageUptodate</name>
    <message>
        <source>STR_UptodatePageTitle_Uptodate</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Το λογισμικό της συσκευής είναι ήδη ενημερωμένο</translation>
    </message>
    <message>
        <source>STR_UptodatePageMessage_Uptodate</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Η συσκευή που προσπαθείτε να ενημερώσετε είναι ήδη ενημερωμένη. Δεν χρειάζεται περαιτέρω ενημέρωση.</translation>
    </message>
</context>
<context>
    <name>WizardPageAutoUpgrading</name>
    <message>
        <source>Performing Upgrade Testing</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Εκτέλεση δοκιμών ενημέρωσης</translation>
    </message>
    <message>
        <source>&lt;b&gt;Please wait while the upgrade tests run.&lt;/b&gt; Do not unplug the Reader or switch off the computer. Each test cycle may take up to 10 minutes.</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>&lt;b&gt;Περιμένετε όσο εκτελούνται οι δοκιμές ενημέρωσης.&lt;/b&gt; Μην αποσυνδέσετε τη συσκευή και μην απενεργοποιήσετε τον υπολογιστή. Κάθε κύκλος δοκιμής μπορεί να διαρκέσει έως 10 λεπτά.</translation>
    </message>
    <message>
        <source>Looking for a device to upgrade</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Αναζήτηση συσκευής για ενημέρωση</translation>
    </message>
    <message>
        <source>Upgrading to %1</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ενημέρωση σε %1</translation>
    </message>
    <message>
        <source>Performing Test Cycle %1 of %2</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Κύκλος δοκιμής %1 από %2</translation>
    </message>
    <message>
        <source>Can not find a reader</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Δεν βρέθηκε συσκευή ανάγνωσης</translation>
    </message>
</context>
</TS>
