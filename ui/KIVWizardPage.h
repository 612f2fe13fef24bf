#pragma once

// The base of every wizard page: defaults that make a page a plain step (nothing
// to initialise or clean up, always valid and complete, the next page being the
// following one in the stack). GUI thread only.

#include <QWidget>

class KIVWizard;

class KIVWizardPage : public QWidget
{
    Q_OBJECT
public:
    explicit KIVWizardPage(QWidget* parent = nullptr);

    KIVWizard* wizard() const { return m_wizard; }
    void setWizard(KIVWizard* wizard) { m_wizard = wizard; }

    // The page ends the wizard: the frame shows Finish (or Close) instead of Next.
    bool isFinalPage() const;
    void setFinal(bool final) { m_final = final; }
    bool showsClose() const { return m_close; }
    void setClose(bool close) { m_close = close; }

    // True tells the frame to move on at once.
    virtual bool initializePage();
    virtual void cleanupPage();
    virtual bool validatePage();
    virtual bool isComplete() const;
    virtual int nextId() const;
    virtual int prevId() const;

signals:
    void completeChanged();

private:
    KIVWizard* m_wizard = nullptr;
    bool m_final = false;
    bool m_close = false;
};
