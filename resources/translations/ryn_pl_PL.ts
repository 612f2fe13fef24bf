<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Translated without a native speaker: every message needs review by one. -->
<TS version="2.1" language="pl_PL">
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
        <translation>Aktualizacja czytnika</translation>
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
        <translation>Pomoc</translation>
    </message>
    <message>
        <source>STR_WizardNextButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Dalej</translation>
    </message>
    <message>
        <source>STR_WizardBackButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Wstecz</translation>
    </message>
    <message>
        <source>STR_WizardCancelButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>STR_WizardFinishButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Zakończ</translation>
    </message>
    <message>
        <source>STR_UpgradingPageCount</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Krok %1 z %2</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>STR_Close</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Zamknij</translation>
    </message>
    <message>
        <source>STR_Ok</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>OK</translation>
    </message>
    <message>
        <source>STR_MultipleDevices</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Podłączono kilka czytników. Odłącz wszystkie czytniki i rozpocznij proces ponownie z tylko jednym podłączonym czytnikiem.</translation>
    </message>
    <message>
        <source>STR_ACPower</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Aby rozpocząć aktualizację, podłącz komputer do źródła zasilania.</translation>
    </message>
</context>
<context>
    <name>WizardPageWelcome</name>
    <message>
        <source>STR_WelcomePageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Witamy</translation>
    </message>
    <message>
        <source>STR_WelcomePageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ten program aktualizuje oprogramowanie czytnika. Wybierz język, a następnie kliknij „Dalej”, aby kontynuować.</translation>
    </message>
    <message>
        <source>STR_WelcomePageImportant</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>WAŻNE:</translation>
    </message>
    <message>
        <source>STR_WelcomePageLine1</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Po aktualizacji czytnik nie będzie mógł skanować czujnika, który nosisz obecnie.</translation>
    </message>
    <message>
        <source>STR_WelcomePageWarning</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Więcej informacji o tej aktualizacji: kliknij %1tutaj%2.</translation>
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
        <translation>Podłącz czytnik do komputera</translation>
    </message>
    <message>
        <source>STR_ConnectPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Podłącz kabel USB dołączony do zestawu czytnika do portu USB komputera. Drugi koniec kabla podłącz do portu USB czytnika. Następnie kliknij „Dalej”.</translation>
    </message>
</context>
<context>
    <name>WizardPageReady</name>
    <message>
        <source>STR_ReadyPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Gotowy do aktualizacji</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Kliknij „Dalej”, aby rozpocząć aktualizację. Może ona potrwać kilka minut.</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage2</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Klikając „Dalej”, wyrażasz zgodę na aktualizację czytnika do najnowszej wersji oprogramowania.</translation>
    </message>
</context>
<context>
    <name>WizardPageUpgrading</name>
    <message>
        <source>STR_UpgradingPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Trwa aktualizacja</translation>
    </message>
    <message>
        <source>STR_UpgradingPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Poczekaj, aż czytnik zostanie zaktualizowany. Nie odłączaj czytnika od komputera i nie wyłączaj komputera. Może to potrwać kilka minut.</translation>
    </message>
    <message>
        <source>STR_UpgradePage_UpgradingTo</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Aktualizacja do %1</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorImportant</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>WAŻNE:

</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorWarning</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Masz obecnie założony czujnik. Po aktualizacji czytnik nie będzie mógł skanować czujnika, który nosisz.</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSure</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>
Czy na pewno chcesz kontynuować aktualizację?
</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureNo</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Nie</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureYes</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Tak</translation>
    </message>
</context>
<context>
    <name>WizardPageSuccess</name>
    <message>
        <source>STR_SuccessPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Aktualizacja zakończona powodzeniem</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Upgraded</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Czytnik został pomyślnie zaktualizowany. Możesz go teraz odłączyć od komputera.</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Instructions</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Instrukcję obsługi i inne dokumenty można pobrać, klikając %1tutaj%2.</translation>
    </message>
</context>
<context>
    <name>WizardPageFailure</name>
    <message>
        <source>STR_FailurePageTitle_Incompatible</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Niezgodny czytnik</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Incompatible</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Czytnik, który próbujesz zaktualizować, nie jest zgodny z tą aktualizacją oprogramowania. Kliknij %1tutaj%2, aby uzyskać więcej informacji.</translation>
    </message>
    <message>
        <source>STR_FailurePageTitle_Unsuccessful</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Aktualizacja nie powiodła się</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Unsuccessful</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Czytnik nie został zaktualizowany. Spróbuj ponownie, klikając przycisk „Spróbuj ponownie” poniżej. Jeśli problem będzie się powtarzał, skontaktuj się z Działem Obsługi Klienta.</translation>
    </message>
    <message>
        <source>STR_WizardRestartButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Spróbuj ponownie</translation>
    </message>
</context>
<context>
    <name>WizardPageUptodate</name>
    <message>
        <source>STR_UptodatePageTitle_Uptodate</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Oprogramowanie czytnika jest aktualne</translation>
    </message>
    <message>
        <source>STR_UptodatePageMessage_Uptodate</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Czytnik, który próbujesz zaktualizować, jest już aktualny. Dalsza aktualizacja nie jest potrzebna.</translation>
    </message>
</context>
<context>
    <name>WizardPageAutoUpgrading</name>
    <message>
        <source>Performing Upgrade Testing</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Trwają testy aktualizacji</translation>
    </message>
    <message>
        <source>&lt;b&gt;Please wait while the upgrade tests run.&lt;/b&gt; Do not unplug the Reader or switch off the computer. Each test cycle may take up to 10 minutes.</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>&lt;b&gt;Poczekaj, aż zakończą się testy aktualizacji.&lt;/b&gt; Nie odłączaj czytnika i nie wyłączaj komputera. Każdy cykl testowy może trwać do 10 minut.</translation>
    </message>
    <message>
        <source>Looking for a device to upgrade</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Szukanie urządzenia do aktualizacji</translation>
    </message>
    <message>
        <source>Upgrading to %1</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Aktualizacja do %1</translation>
    </message>
    <message>
        <source>Performing Test Cycle %1 of %2</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Cykl testowy %1 z %2</translation>
    </message>
    <message>
        <source>Can not find a reader</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Nie znaleziono czytnika</translation>
    </message>
</context>
</TS>
