// Line sources, the reader command table and the script helpers.

#include "LogCapture.h"

#include "upgrade/Linereader.h"
#include "upgrade/UpgradeFiles.h"
#include "upgrade/ValidateCommands.h"

#include <gtest/gtest.h>

#include <QSet>

using ryn::test::LogCapture;

// Exercises the line source that splits script text, the command-name table, the validator that
// checks each line's name against that table, and two script helpers that read language sets and
// query expectations. A Linereader given a ValidateCommands checks the whole text as it is built,
// and one unknown line makes it give no lines at all; one built from text alone only splits.
// LogCapture collects log output so tests can look for DEBUG and WARN entries. This first test
// shows that empty lines and carriage returns are dropped, that nextLine keeps returning a null
// string past the end, and that rewind starts again from the first line with linesTaken back at
// zero.
TEST(Linereader, SkipsEmptyLinesAndCarriageReturns)
{
    Linereader reader(QStringLiteral("$sn?\r\n\r\n$uom?\r\n"));
    EXPECT_EQ(reader.lineCount(), 2);
    EXPECT_EQ(reader.nextLine(), QStringLiteral("$sn?"));
    EXPECT_EQ(reader.nextLine(), QStringLiteral("$uom?"));
    EXPECT_TRUE(reader.nextLine().isNull());
    EXPECT_TRUE(reader.nextLine().isNull());
    EXPECT_EQ(reader.linesTaken(), 2);

    reader.rewind();
    EXPECT_EQ(reader.linesTaken(), 0);
    EXPECT_EQ(reader.nextLine(), QStringLiteral("$sn?"));
    EXPECT_EQ(reader.linesTaken(), 1);
}

// Empty text still counts as valid under validation; it simply has no lines.
TEST(Linereader, EmptyTextIsAValidSourceWithoutLines)
{
    Linereader reader{QString(), ValidateCommands()};
    EXPECT_TRUE(reader.isValid());
    EXPECT_EQ(reader.lineCount(), 0);
    EXPECT_TRUE(reader.nextLine().isNull());
}

TEST(Linereader, ValidatingSourceStopsAtTheFirstUnknownCommand)
{
    LogCapture log;
    Linereader reader(QStringLiteral("$langset,16,17,18,6\r\n$frobnicate,1\r\n$langset? 16,17,18,6\r\n"),
                      ValidateCommands());
    // Lines after the unknown one are not reported: errorText names only $frobnicate, even though
    // the third line is valid.
    EXPECT_FALSE(reader.isValid());
    EXPECT_EQ(reader.errorText(), QStringLiteral("Unknown command $frobnicate"));
    EXPECT_TRUE(log.contains("DEBUG", "Adding [$langset,16,17,18,6]"));
    // validatedLines holds nothing after a failure, even though the first line passed and was
    // logged.
    EXPECT_TRUE(reader.validatedLines().isEmpty());
    // Not even the line that passed may be sent from a script that failed.
    EXPECT_TRUE(reader.nextLine().isNull());
    reader.rewind();
    EXPECT_TRUE(reader.nextLine().isNull());
}

TEST(Linereader, ValidatingSourceGivesEveryLineOfAGoodScript)
{
    Linereader reader(QStringLiteral("$langset,16,17,18,6\r\n$langset? 16,17,18,6\r\n"), ValidateCommands());
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.errorText(), QString());
    EXPECT_EQ(reader.linesTaken(), 0);
    EXPECT_EQ(reader.nextLine(), QStringLiteral("$langset,16,17,18,6"));
    EXPECT_EQ(reader.nextLine(), QStringLiteral("$langset? 16,17,18,6"));
    EXPECT_TRUE(reader.nextLine().isNull());
    EXPECT_EQ(reader.linesTaken(), 2);
}

// There are 266 names with no repeats, because the QSet of the names is as large as the list only
// when no name occurs twice.
TEST(ValidateCommands, TableHasTheReadersNamesOnce)
{
    const QStringList& names = commandNames();
    EXPECT_EQ(names.size(), 266);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.first(), QStringLiteral("$assaycfg"));
    EXPECT_EQ(names.last(), QStringLiteral("%setCfgData"));
}

// A passing line comes back unchanged. A failing one gives "Unknown command " followed by the part
// taken as its name. The match is case-sensitive, as $UOM? shows.
TEST(ValidateCommands, CheckLine)
{
    struct Case {
        const char* line;
        bool ok;
        const char* result;
    };
    const Case cases[] = {
        {"$lang,16", true, "$lang,16"},
        {"$langset? 16,17,18,6", true, "$langset? 16,17,18,6"}, // name before the "?"
        {"$event?", true, "$event?"},
        {"%getCfgSchema?", true, "%getCfgSchema?"},
        {"$brandname,Corvane Meridia", true, "$brandname,Corvane Meridia"},
        {"$uom? 1", false, "Unknown command $uom? 1"}, // no comma: the whole line is the name
        {"   ", false, "Unknown command    "},
        {"$UOM?", false, "Unknown command $UOM?"},
        {"?lang,1", false, "Unknown command ?lang"}, // a leading "?" does not count
        {"$nosuch,1?", false, "Unknown command $nosuch,1"},
    };
    const ValidateCommands validator;
    for (const Case& c : cases) {
        // ok starts out as the opposite of the expected value, so each case proves that checkLine
        // writes the flag both when a line passes and when it fails.
        bool ok = !c.ok;
        EXPECT_EQ(validator.checkLine(QString::fromUtf8(c.line), &ok), QString::fromUtf8(c.result)) << c.line;
        EXPECT_EQ(ok, c.ok) << c.line;
    }
}

// The result is the arguments of the "$langset," line. It is "***" when the script has no such
// line (blank lines alone count as none), and "no langset command" when $langset has no arguments.
TEST(ScriptHelpers, FindSetLanguages)
{
    struct Case {
        const char* script;
        const char* languages;
    };
    const Case cases[] = {
        {"$langset,16,17,18,6\r\n$langset? 16,17,18,6\r\n", "16,17,18,6"},
        {"$uom,1\r\n$langset,7\r\n", "7"},
        {"$langset\r\n", "no langset command"},
        {"$uom,1\r\n$uom?\r\n", "***"},
        {"", "***"},
        {"\r\n\r\n", "***"},
        // The check line does not program the set; the setting line after it does.
        {"$langset? 16,17\r\n$langset,16,17\r\n", "16,17"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpgradeFiles::findSetLanguages(QString::fromUtf8(c.script)), QString::fromUtf8(c.languages)) << c.script;
}

// An empty script also logs a WARN entry.
TEST(ScriptHelpers, EmptyScriptIsWarned)
{
    LogCapture log;
    UpgradeFiles::findSetLanguages(QString());
    EXPECT_TRUE(log.contains("WARN", "Empty configuration file"));
}

// checkForQuery splits on single blanks and acts only on exactly two parts: it returns the first
// part and puts the second into the expectation. Any other line is returned whole and the
// expectation is left alone. "$lang? " splits into "$lang?" and an empty part, so the expectation
// becomes empty.
TEST(ScriptHelpers, CheckForQuery)
{
    struct Case {
        const char* line;
        const char* command;
        const char* expected; // what the expectation holds afterwards
    };
    const Case cases[] = {
        {"$langset? 16,17,18,6", "$langset?", "16,17,18,6"},
        {"$sn?", "$sn?", "before"},
        {"$brandname,Corvane Meridia x", "$brandname,Corvane Meridia x", "before"}, // three items
        {"$lang?  16", "$lang?  16", "before"},                                     // two blanks
        {"$lang? ", "$lang?", ""},
    };
    for (const Case& c : cases) {
        QString expected = QStringLiteral("before");
        EXPECT_EQ(UpgradeFiles::checkForQuery(QString::fromUtf8(c.line), &expected), QString::fromUtf8(c.command))
            << c.line;
        EXPECT_EQ(expected, QString::fromUtf8(c.expected)) << c.line;
    }
}
