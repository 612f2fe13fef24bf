<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Translated without a native speaker: every message needs review by one. -->
<TS version="2.1" language="pt_PT">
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
        <translation>Atualização do leitor</translation>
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
        <translation>Ajuda</translation>
    </message>
    <message>
        <source>STR_WizardNextButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Seguinte</translation>
    </message>
    <message>
        <source>STR_WizardBackButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Anterior</translation>
    </message>
    <message>
        <source>STR_WizardCancelButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>STR_WizardFinishButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Concluir</translation>
    </message>
    <message>
        <source>STR_UpgradingPageCount</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Passo %1 de %2</translation>
    </message>
</context>
<context>
    <name>WarningDialog</name>
    <message>
        <source>STR_Close</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Fechar</translation>
    </message>
    <message>
        <source>STR_Ok</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>OK</translation>
    </message>
    <message>
        <source>STR_MultipleDevices</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Estão ligados vários leitores. Desligue todos os leitores e reinicie o processo com apenas um leitor ligado.</translation>
    </message>
    <message>
        <source>STR_ACPower</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ligue o computador a uma fonte de alimentação para iniciar a atualização.</translation>
    </message>
</context>
<context>
    <name>WizardPageWelcome</name>
    <message>
        <source>STR_WelcomePageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Bem-vindo</translation>
    </message>
    <message>
        <source>STR_WelcomePageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Este programa atualiza o software do seu leitor. Escolha o idioma e clique em &quot;Seguinte&quot; para continuar.</translation>
    </message>
    <message>
        <source>STR_WelcomePageImportant</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>IMPORTANTE:</translation>
    </message>
    <message>
        <source>STR_WelcomePageLine1</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Após a atualização, o leitor não conseguirá ler o sensor que está a usar neste momento.</translation>
    </message>
    <message>
        <source>STR_WelcomePageWarning</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Para mais informações sobre esta atualização, clique %1aqui%2.</translation>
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
        <translation>Ligue o leitor ao computador</translation>
    </message>
    <message>
        <source>STR_ConnectPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ligue o cabo USB incluído no kit do leitor a uma porta USB do computador. Ligue a outra extremidade do cabo à porta USB do leitor. Clique em &quot;Seguinte&quot; quando terminar.</translation>
    </message>
</context>
<context>
    <name>WizardPageReady</name>
    <message>
        <source>STR_ReadyPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Pronto para iniciar a atualização</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Clique em &quot;Seguinte&quot; para iniciar a atualização. Pode demorar alguns minutos.</translation>
    </message>
    <message>
        <source>STR_ReadyPageMessage2</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ao clicar em &quot;Seguinte&quot;, aceita atualizar o leitor para a versão de software mais recente.</translation>
    </message>
</context>
<context>
    <name>WizardPageUpgrading</name>
    <message>
        <source>STR_UpgradingPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>A atualizar</translation>
    </message>
    <message>
        <source>STR_UpgradingPageMessage</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Aguarde enquanto o leitor é atualizado. Não desligue o leitor do computador nem desligue o computador. Pode demorar alguns minutos.</translation>
    </message>
    <message>
        <source>STR_UpgradePage_UpgradingTo</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>A atualizar para %1</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorImportant</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>IMPORTANTE:

</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorWarning</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Está a usar um sensor. Depois de atualizar o leitor, este não conseguirá ler nenhum sensor que esteja a usar neste momento.</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSure</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>
Tem a certeza de que pretende continuar com a atualização?
</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureNo</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Não</translation>
    </message>
    <message>
        <source>STR_UpgradingPageSensorSureYes</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Sim</translation>
    </message>
</context>
<context>
    <name>WizardPageSuccess</name>
    <message>
        <source>STR_SuccessPageTitle</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Atualização concluída com êxito</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Upgraded</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>O leitor foi atualizado com êxito. Já pode desligá-lo do computador.</translation>
    </message>
    <message>
        <source>STR_SuccessPageMsg_Instructions</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Transfira o Manual do Utilizador e outra documentação de apoio clicando %1aqui%2.</translation>
    </message>
</context>
<context>
    <name>WizardPageFailure</name>
    <message>
        <source>STR_FailurePageTitle_Incompatible</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Leitor incompatível</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Incompatible</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>O leitor que está a tentar atualizar não é compatível com esta atualização de software. Clique %1aqui%2 para mais informações.</translation>
    </message>
    <message>
        <source>STR_FailurePageTitle_Unsuccessful</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>A atualização falhou</translation>
    </message>
    <message>
        <source>STR_FailurePageMessage_Unsuccessful</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>O leitor não foi atualizado. Tente novamente clicando no botão &quot;Tentar novamente&quot; abaixo. Se o problema persistir, contacte o Serviço de Apoio ao Cliente.</translation>
    </message>
    <message>
        <source>STR_WizardRestartButton</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Tentar novamente</translation>
    </message>
</context>
<context>
    <name>WizardPageUptodate</name>
    <message>
        <source>STR_UptodatePageTitle_Uptodate</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>O software do leitor já está atualizado</translation>
    </message>
    <message>
        <source>STR_UptodatePageMessage_Uptodate</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>O leitor que está a tentar atualizar já está atualizado. Não é necessária nenhuma atualização adicional.</translation>
    </message>
</context>
<context>
    <name>WizardPageAutoUpgrading</name>
    <message>
        <source>Performing Upgrade Testing</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Testes de atualização em curso</translation>
    </message>
    <message>
        <source>&lt;b&gt;Please wait while the upgrade tests run.&lt;/b&gt; Do not unplug the Reader or switch off the computer. Each test cycle may take up to 10 minutes.</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>&lt;b&gt;Aguarde enquanto decorrem os testes de atualização.&lt;/b&gt; Não desligue o leitor nem o computador. Cada ciclo de teste pode demorar até 10 minutos.</translation>
    </message>
    <message>
        <source>Looking for a device to upgrade</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>A procurar um dispositivo para atualizar</translation>
    </message>
    <message>
        <source>Upgrading to %1</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>A atualizar para %1</translation>
    </message>
    <message>
        <source>Performing Test Cycle %1 of %2</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Ciclo de teste %1 de %2</translation>
    </message>
    <message>
        <source>Can not find a reader</source>
        <translatorcomment>Needs review by a native speaker.</translatorcomment>
        <translation>Não foi encontrado nenhum leitor</translation>
    </message>
</context>
</TS>
