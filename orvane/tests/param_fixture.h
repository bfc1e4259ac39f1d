#pragma once
// The window with the definition files of tests/data copied into its working
// folder (the example script defines the functions their snippets call).

#include "tests/gui_fixture.h"

#include "iocfg/iocfg.h"

#include <QAction>
#include <QFile>
#include <QTreeWidget>

#include <memory>

namespace orvane {

class ParamWindowTest : public OrvaneWindowTest {
protected:
    void SetUp() override
    {
        OrvaneWindowTest::SetUp();
        for (const char* name : {"main.txt", "ex.txt", "plain.txt"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(ORVANE_TEST_DATA_DIR "/") + QLatin1String(name),
                                    workDir.filePath(QLatin1String(name))));
        commands = std::make_unique<TForm2>();
    }
    void TearDown() override
    {
        commands.reset();
        OrvaneWindowTest::TearDown();
    }

    QString data(const char* name) const { return workDir.filePath(QLatin1String(name)); }
    // The menu load of a file, as the user picks it.
    void loadByMenu(const QString& path)
    {
        dialogs->answerFiles({path});
        w<QAction>("N5")->trigger();
    }
    QTreeWidget* list1() const { return w<QTreeWidget>("ListView1"); }
    QTreeWidget* list2() const { return w<QTreeWidget>("ListView2"); }
    // Column texts of every row of a list.
    static QStringList column(const QTreeWidget* list, int col)
    {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(col);
        return texts;
    }
    static QTreeWidgetItem* rowOf(const QTreeWidget* list, const QString& caption)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == caption)
                return list->topLevelItem(i);
        return nullptr;
    }
    bool tabShown(const char* page) const
    {
        auto* pages = w<QTabWidget>("PageControl1");
        return pages->isTabVisible(pages->indexOf(w<QWidget>(page)));
    }
    int commandEntries() const
    {
        return commands->findChild<QTreeWidget*>(QStringLiteral("ListView1"))->topLevelItemCount();
    }

    std::unique_ptr<TForm2> commands;
};

} // namespace orvane
