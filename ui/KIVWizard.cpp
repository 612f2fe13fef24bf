/*
 * Drives a stacked-widget wizard whose page ids are stack indexes: the pages decide where Next and
 * Back lead, whether they are complete and whether to move straight on, and the frame shows the
 * chosen page and refreshes the button row after every move. Buttons exist only once
 * setButtonLayout has created them; every click reaches buttonClickedSlot through one signal
 * mapper, which moves pages and re-emits the press. The start page is initialised on first show,
 * and restart returns to it.
 */
#include "KIVWizard.h"

#include "KIVWizardPage.h"
#include "base/QsLog.h"
#include "ui_KIVWizard.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalMapper>

KIVWizard::KIVWizard(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent), m_ui(new Ui::KIVWizard)
{
    // Registered so that wizardButtonClicked can travel over queued connections, which need the
    // enum known to the meta-type system.
    qRegisterMetaType<KIVWizard::KIVWizardButton>("KIVWizard::KIVWizardButton");
    m_ui->setupUi(this);
    setWindowFlags(flags);
    m_mapper = new QSignalMapper(this);
    // Every created button's click arrives here as its enum value.
    connect(m_mapper, &QSignalMapper::mappedInt, this, &KIVWizard::buttonClickedSlot);
    m_ui->wizardButtonAreaFrame->setStyleSheet(QStringLiteral("background-color:rgb(232, 232, 232);"));
}

KIVWizard::~KIVWizard() { delete m_ui; }

int KIVWizard::addPage(KIVWizardPage* page)
{
    page->setWizard(this);
    m_ui->wizardPages->addWidget(page);
    connect(page, &KIVWizardPage::completeChanged, this, &KIVWizard::pageCompleteChangedSlot);
    // The returned id is the page's stack index, the id that nextId, prevId and goToPage work
    // with.
    return m_ui->wizardPages->count() - 1;
}

int KIVWizard::currentId() const { return m_ui->wizardPages->currentIndex(); }

int KIVWizard::lastId() const { return m_ui->wizardPages->count() - 1; }

KIVWizardPage* KIVWizard::page(int id) const
{
    return qobject_cast<KIVWizardPage*>(m_ui->wizardPages->widget(id));
}

KIVWizardPage* KIVWizard::currentPage() const { return page(currentId()); }

// CommitButton, Stretch and unknown ids have no member and give null, which callers skip.
QPushButton** KIVWizard::slotFor(int id)
{
    switch (id) {
    case BackButton: return &m_back;
    case NextButton: return &m_next;
    case FinishButton: return &m_finish;
    case CloseButton: return &m_close;
    case CancelButton: return &m_cancel;
    case HelpButton: return &m_help;
    case CustomButton1: return &m_custom1;
    case CustomButton2: return &m_custom2;
    case CustomButton3: return &m_custom3;
    default: return nullptr;
    }
}

QPushButton* KIVWizard::button(KIVWizardButton id) const
{
    // slotFor only hands back an address, so the const getter can share it.
    QPushButton** slot = const_cast<KIVWizard*>(this)->slotFor(id);
    return slot ? *slot : nullptr;
}

void KIVWizard::setButtonText(KIVWizardButton id, const QString& text)
{
    QPushButton* target = button(id);
    if (!target) {
        QLOG_DEBUG() << "No matching button for id" << static_cast<int>(id);
        return;
    }
    target->setText(text);
}

void KIVWizard::clearLayout(QLayout* layout)
{
    // Widgets go through deleteLater and stay valid until control returns to the event loop;
    // nested layouts are emptied recursively before their item is deleted.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        else if (QLayout* nested = item->layout())
            clearLayout(nested);
        delete item;
    }
}

QPushButton* KIVWizard::makeButton(KIVWizardButton id)
{
    // The custom buttons get no default text; setButtonText supplies it.
    static const QMap<int, const char*> texts = {{BackButton, "< Back"}, {NextButton, "Next >"},
                                                 {FinishButton, "Finish"}, {CloseButton, "Close"},
                                                 {CancelButton, "Cancel"}, {HelpButton, "Help"}};
    auto* created = new QPushButton(this);
    if (texts.contains(id))
        created->setText(QString::fromLatin1(texts.value(id)));
    if (id == BackButton) {
        QPalette palette = created->palette();
        palette.setBrush(QPalette::All, QPalette::Button, QBrush(Qt::yellow));
        created->setPalette(palette);
    }
    m_mapper->setMapping(created, id);
    connect(created, &QPushButton::clicked, m_mapper, qOverload<>(&QSignalMapper::map));
    return created;
}

void KIVWizard::setButtonLayout(const QList<KIVWizardButton>& layout)
{
    clearLayout(m_ui->buttonsLayout);
    // Old buttons are only pending deletion, so the members are cleared first; button() then gives
    // null for any button the new layout leaves out.
    for (int id = BackButton; id <= CustomButton3; ++id) {
        if (QPushButton** slot = slotFor(id))
            *slot = nullptr;
    }
    // Example: {Back, Stretch, Next} gives Back, a stretch, then Next. A button listed twice is
    // created twice, and its member keeps the second.
    for (KIVWizardButton id : layout) {
        if (id == Stretch) {
            m_ui->buttonsLayout->addStretch();
            continue;
        }
        QPushButton** slot = slotFor(id);
        if (!slot)
            continue;
        *slot = makeButton(id);
        m_ui->buttonsLayout->addWidget(*slot);
    }
}

void KIVWizard::setBanner(const QPixmap& image, const QString& text)
{
    // Scaled to 600 by 40 without keeping the aspect; the painter's scope ends before the pixmap
    // goes to the label, so painting is finished by then.
    QPixmap banner = image.scaled(600, 40, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    {
        QPainter painter(&banner);
        painter.setPen(Qt::black);
        painter.setFont(QFont(QStringLiteral("Bavaria"), 12, 5, false));
        painter.drawText(QRect(10, 10, 300, 30), Qt::AlignLeft, text);
    }
    m_ui->topImageLabel->setPixmap(banner);
    m_ui->topImageLabel->setStyleSheet(QStringLiteral("background-color:rgb(240, 201, 9)"));
}

void KIVWizard::updateButtons()
{
    KIVWizardPage* current = currentPage();
    if (!current)
        return;
    // Help and the custom buttons are enabled on every page.
    for (QPushButton* b : {m_help, m_custom1, m_custom2, m_custom3}) {
        if (b)
            b->setEnabled(true);
    }
    if (current->isFinalPage())
        updateFinalButtons(current);
    else
        updateStepButtons(current);
}

void KIVWizard::updateFinalButtons(KIVWizardPage* current)
{
    for (QPushButton* b : {m_back, m_next, m_cancel}) {
        if (b)
            b->hide();
    }
    // The end button is enabled only while the page reports itself complete.
    QPushButton* end = current->showsClose() ? m_close : m_finish;
    if (end) {
        end->show();
        end->setEnabled(current->isComplete());
    }
}

namespace {
// -1 hides the button, -2 shows it disabled, a page id shows it enabled.
void applyTarget(QPushButton* b, int target, bool enabled)
{
    if (!b)
        return;
    b->setVisible(target != -1);
    b->setEnabled(target != -1 && target != -2 && enabled);
}
} // namespace

void KIVWizard::updateStepButtons(KIVWizardPage* current)
{
    if (m_finish)
        m_finish->hide();
    if (m_cancel) {
        m_cancel->show();
        m_cancel->setEnabled(true);
    }
    // Next needs a complete page. Back hides where prevId is -1 (the first page) and shows
    // disabled at -2.
    applyTarget(m_next, nextId(), current->isComplete());
    applyTarget(m_back, prevId(), true);
}

int KIVWizard::nextId() const
{
    const KIVWizardPage* current = currentPage();
    return current ? current->nextId() : -1;
}

int KIVWizard::prevId() const
{
    const KIVWizardPage* current = currentPage();
    return current ? current->prevId() : -1;
}

bool KIVWizard::validateCurrentPage()
{
    KIVWizardPage* current = currentPage();
    return current && current->validatePage();
}

void KIVWizard::cleanupPage(int id)
{
    if (KIVWizardPage* p = page(id))
        p->cleanupPage();
}

bool KIVWizard::initializePage(int id)
{
    KIVWizardPage* p = page(id);
    return p && p->initializePage();
}

void KIVWizard::showPage(int id)
{
    if (page(id)) // an id that names no page (such as -2) leaves the current page
        m_ui->wizardPages->setCurrentIndex(id);
}

bool KIVWizard::enterPage(int id, int from)
{
    // The page is initialised before it is shown, and `from` is stored so that its prevId leads
    // back there.
    const bool moveOn = initializePage(id);
    m_previousIndex = from;
    showPage(id);
    QLOG_INFO() << "Moving to page" << id;
    updateButtons();
    return moveOn;
}

void KIVWizard::next()
{
    // Each hop validates the page being left, so pages can skip themselves. Example: from page 1,
    // with page 2 initialising true and page 3 false, the wizard ends on page 3.
    for (;;) {
        if (!validateCurrentPage())
            return;
        const int current = currentId();
        const int target = nextId();
        if (current == -1 || target == -1)
            return;
        if (!enterPage(target, current))
            return;
    }
}

void KIVWizard::goToPage(int id)
{
    const int current = currentId();
    if (current == -1 || !page(id))
        return;
    // The current page is cleaned up without validation; if the entered page asks to go on, next()
    // continues from it, validating as usual.
    cleanupPage(current);
    if (enterPage(id, current))
        next();
}

void KIVWizard::back()
{
    const int current = currentId();
    if (current == -1)
        return;
    // Back shows its target without initialising it and leaves m_previousIndex as it was.
    const int target = backTargetId(current);
    cleanupPage(current);
    QLOG_DEBUG() << "to" << target << "from" << current;
    showPage(target);
    updateButtons();
}

void KIVWizard::restart()
{
    // The current page is not cleaned up, and the start page's wish to move on is ignored.
    initializePage(m_startId);
    showPage(m_startId);
    updateButtons();
}

void KIVWizard::finishOrClose(KIVWizardButton id)
{
    // The press is emitted before validation and, when the page validates, again after accept(),
    // so listeners see it twice in that case and once otherwise.
    emit wizardButtonClicked(id);
    if (validateCurrentPage()) {
        accept();
        emit wizardButtonClicked(id);
    }
}

void KIVWizard::buttonClickedSlot(int id)
{
    const auto which = static_cast<KIVWizardButton>(id);
    switch (which) {
    case BackButton: back(); break;
    case NextButton: next(); break;
    case FinishButton:
    // Finish, Close and CustomButton2 return before the shared emit; restart emits nothing here.
    case CloseButton: finishOrClose(which); return;
    case CancelButton: reject(); break;
    case CustomButton2: restart(); return;
    default: break;
    }
    emit wizardButtonClicked(which);
}

void KIVWizard::pageCompleteChangedSlot() { updateButtons(); }

void KIVWizard::mousePressEvent(QMouseEvent* event)
{
    if (m_moveEnabled) {
        // Dragging starts only from a press on the banner, though the press point is stored for
        // any press.
        if (m_ui->topImageLabel->testAttribute(Qt::WA_UnderMouse))
            m_dragging = true;
        m_dragStart = event->pos();
    }
    QDialog::mousePressEvent(event);
}

void KIVWizard::mouseMoveEvent(QMouseEvent* event)
{
    if (m_moveEnabled && (event->buttons() & Qt::LeftButton) && m_dragging)
        move(pos() + event->pos() - m_dragStart);
    QDialog::mouseMoveEvent(event);
}

void KIVWizard::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_moveEnabled)
        m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void KIVWizard::showEvent(QShowEvent* event)
{
    // Only the first show initialises the start page; later shows keep the current page.
    if (!m_shown) {
        m_shown = true;
        initializePage(m_startId);
        showPage(m_startId);
        updateButtons();
    }
    QDialog::showEvent(event);
}
