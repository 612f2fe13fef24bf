<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Translated without a native speaker: every message needs review by one. -->
<TS version="2.1" language="he_IL">
<context>
    <name>Application</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>RTL</translation>
    </message>
    <message>
        <source>STR_AppDisplayName</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>עדכון תוכנת הקורא</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>RTL</translation>
    </message>
</context>
<context>
    <name>WizardPageWelcome</name>
    <message>
        <source>STR_WelcomePageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>ברוכים הבאים</translation>
    </message>
</context>
</TS>
