#pragma once

// The program's own wizard frame: a frameless dialog with a painted banner, a
// stack of pages and a button row that each page rebuilds to suit itself. It moves
// between pages, keeps the buttons in step with the current page and reports every
// button press to the concrete wizard. GUI thread only.

#include <QDialog>
#include <QList>
#include <QPoint>

class KIVWizardPage;
class QLayout;
class QPushButton;
class QSignalMapper;
namespace Ui {
class KIVWizard;
}

class KIVWizard : public QDialog
{
    Q_OBJECT
public:
    enum KIVWizardButton {
        BackButton = 0,
        NextButton = 1,
        CommitButton = 2, // not used: no button
        FinishButton = 3,
        CloseButton = 4,
        CancelButton = 5,
        HelpButton = 6,
        CustomButton1 = 7,
        CustomButton2 = 8, // restarts the wizard
        CustomButton3 = 9,
        Stretch = 10
    };
    Q_ENUM(KIVWizardButton)

    KIVWizard(QWidget* parent, Qt::WindowFlags flags);
    ~KIVWizard() override;

    int addPage(KIVWizardPage* page);
    int currentId() const;
    int lastId() const;
    int previousIndex() const { return m_previousIndex; }
    KIVWizardPage* page(int id) const;
    KIVWizardPage* currentPage() const;

    QPushButton* button(KIVWizardButton id) const;
    void setButtonText(KIVWizardButton id, const QString& text);
    void setButtonLayout(const QList<KIVWizardButton>& layout);
    void setBanner(const QPixmap& image, const QString& text);
    void updateButtons();

    void setStartId(int id) { m_startId = id; }
    // Lets the user drag the frameless window by its banner.
    void setMoveEnabled(bool enabled) { m_moveEnabled = enabled; }

    virtual int nextId() const;
    virtual int prevId() const;
    virtual bool validateCurrentPage();
    virtual void cleanupPage(int id);
    virtual bool initializePage(int id);

signals:
    void wizardButtonClicked(KIVWizard::KIVWizardButton button);

public slots:
    void back();
    void next();
    void restart();
    void buttonClickedSlot(int id);
    void pageCompleteChangedSlot();

protected:
    // The page that Back leads to from the page current; the wizard sends some
    // pages back to its first one.
    virtual int backTargetId(int current) const { return current - 1; }
    // Leaves the current page without its validation (cleaned up as by Back) and
    // shows page id as Next would, going on while its initialisation says so.
    void goToPage(int id);

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPushButton** slotFor(int id);
    QPushButton* makeButton(KIVWizardButton id);
    void clearLayout(QLayout* layout);
    void showPage(int id);
    // Initialises page id, shows it as reached from page `from` and updates the
    // buttons; true when its initialisation says to go on.
    bool enterPage(int id, int from);
    void finishOrClose(KIVWizardButton id);
    void updateFinalButtons(KIVWizardPage* page);
    void updateStepButtons(KIVWizardPage* page);

    Ui::KIVWizard* m_ui;
    bool m_moveEnabled = false;
    bool m_dragging = false;
    QPoint m_dragStart;
    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;
    QPushButton* m_custom1 = nullptr;
    QPushButton* m_custom2 = nullptr;
    QPushButton* m_custom3 = nullptr;
    QSignalMapper* m_mapper;
    int m_startId = 0;
    bool m_shown = false;
    int m_previousIndex = 0;
};

