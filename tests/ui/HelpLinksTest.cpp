// The help links and the "$RESOURCE_PATH" marker.

#include "ui/HelpLinks.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(Links, MakeLinkWrapsTheWordsInOnePass)
{
    const QString dir = QCoreApplication::applicationDirPath();
    // %1 and %2 in the text become the opening and closing anchor tags. The %1 inside the URL
    // stays as written, because the substitution is done in one pass.
    EXPECT_EQ(makeLink(QStringLiteral("Read %1the memo%2 first"), QStringLiteral("https://h/a%1b%20c")),
              QStringLiteral("Read <a href=\"https://h/a%1b%20c\">the memo</a> first"));
    EXPECT_EQ(makeLink(QStringLiteral("%1Guide%2"), QStringLiteral("file://$RESOURCE_PATH/g.pdf")),
              QStringLiteral("<a href=\"file://%1/g.pdf\">Guide</a>").arg(dir));
    EXPECT_EQ(resolveResourcePath(troubleshootingLink()),
              QStringLiteral("file://%1/TEZ_Troubleshooting_3.21.pdf").arg(dir));
    // The marker is matched case-sensitively, so the lowercase form is left unchanged.
    EXPECT_EQ(resolveResourcePath(QStringLiteral("$resource_path")), QStringLiteral("$resource_path"));
}
