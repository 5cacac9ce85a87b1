#include "Eingabe.h"

#include "Cp1252.h"
#include "Fehler.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "Zahlen.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QListView>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>


namespace console {

TEingabeDialog* EingabeDialog = nullptr;

namespace {
constexpr int kClientHeight = 167;
constexpr int kOkWidth = 81;
constexpr int kEscWidth = 89;

QFont DialogFont(int pixels)
{
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(true);
    return f;
}
} // namespace

DialogLayout ComputeDialogLayout(int promptWidth, int valueChars, int previousEditWidth)
{
    DialogLayout l;
    const int e = 15 * valueChars;
    l.W = 344;
    if (promptWidth > l.W - 70)
        l.W = promptWidth + 70;
    int edit = previousEditWidth;
    if (e + 70 > edit)
        edit = e + 70;
    else if (3 * e < edit)
        edit = 3 * e;
    if (edit + 70 > l.W)
        l.W = edit + 70;
    l.okLeft = (l.W - kOkWidth - kEscWidth) / 3;
    l.escLeft = 2 * l.okLeft + kOkWidth;
    l.editWidth = std::max(150, e);
    l.editLeft = (l.W - l.editWidth) / 2;
    l.labelWidth = promptWidth;
    l.labelLeft = (l.W - promptWidth) / 2;
    return l;
}

TEingabeDialog::TEingabeDialog(QWidget* parent) : QDialog(parent)
{
    // A fixed frame with a caption but no close box, system menu, minimise
    // or maximise button (CustomizeWindowHint turns the defaults off).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Eingabe"));
    setFont(DialogFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    setToolTip(QString());

    Label1 = new QLabel(QStringLiteral("String-Eingabe"), this);
    Label1->setFont(DialogFont(15));
    Label1->setAlignment(Qt::AlignCenter);
    Edit = new QLineEdit(QStringLiteral("Eingabestring"), this);
    OKBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    OKBtn->setDefault(true);
    OKBtn->setAutoDefault(true);
    EscBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                             QStringLiteral("Abbruch"), this);
    EscBtn->setAutoDefault(false);
    EscBtn->setToolTip(QStringLiteral("Abbruch des Programmes"));
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(EscBtn, &QPushButton::clicked, this, [this] { EscBtnClick(); });

    Label1->setGeometry(0, 24, 336, 16);
    Edit->setGeometry(108, 65, 121, 21);
    OKBtn->setGeometry(58, 108, kOkWidth, 29);
    EscBtn->setGeometry(197, 108, kEscWidth, 29);
    setFixedSize(336, kClientHeight);
    EingabeDialog = this;
}

TEingabeDialog::~TEingabeDialog()
{
    if (EingabeDialog == this)
        EingabeDialog = nullptr;
}

void TEingabeDialog::Naechster()
{
    Edit->setFocus(Qt::OtherFocusReason);
    Edit->selectAll();
}

void TEingabeDialog::EscBtnClick() { EndProgramNow(); }

void TEingabeDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Naechster();
    // A window manager may minimise the dialog all the same (a title-bar
    // button of its own, a key); the modal question would then hide and the
    // full-screen window with it, leaving an empty screen. It comes back at
    // once, and the main window with it.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        QTimer::singleShot(0, this, [this] {
            if (Grundfenster && (Grundfenster->windowState() & Qt::WindowMinimized))
                Grundfenster->ShowFullScreen();
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            raise();
            activateWindow();
        });
    }
}

void TEingabeDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Naechster();
}

void TEingabeDialog::closeEvent(QCloseEvent* event)
{
    // Any way of closing other than "Abbruch" or Esc counts as acceptance.
    event->accept();
    accept();
}

void TEingabeDialog::reject() { EscBtnClick(); }

void InputText(const QString& prompt, QString& value)
{
    TEingabeDialog* d = EingabeDialog;
    d->setToolTip(QString());
    const int promptWidth = QFontMetrics(d->Label1->font()).horizontalAdvance(prompt);
    const DialogLayout l = ComputeDialogLayout(promptWidth, int(value.size()), d->EditWidth);
    d->EditWidth = l.editWidth;
    d->setFixedSize(l.W - 8, kClientHeight);
    d->OKBtn->move(l.okLeft, 108);
    d->EscBtn->move(l.escLeft, 108);
    d->Edit->setGeometry(l.editLeft, 65, l.editWidth, 21);
    d->Edit->setText(value);
    d->Label1->setText(prompt);
    d->Label1->setGeometry(l.labelLeft, 24, l.labelWidth, 16);

    // Centre the dialog's frame over the main window's client area.
    QRect client = Grundfenster ? QRect(Grundfenster->mapToGlobal(QPoint(0, 0)), Grundfenster->size())
                                : QGuiApplication::primaryScreen()->geometry();
    const QSize outer = d->frameGeometry().size().expandedTo(d->size());
    d->move(client.x() + (client.width() - outer.width()) / 2,
            client.y() + (client.height() - outer.height()) / 2);
    d->setWindowTitle(QStringLiteral("Eingabe"));

    d->exec();
    value = d->Edit->text();
    if (Grundfenster)
        Grundfenster->RequestActivation();
}

void InputChar(const QString& prompt, QChar& ch)
{
    QString t(ch);
    InputText(prompt, t);
    if (!t.isEmpty())
        ch = t.back();
}

void InputInteger(const QString& prompt, QString& text, std::int32_t& value)
{
    for (;;) {
        InputText(prompt, text);
        if (const auto v = zahlen::ParseInteger(text.toStdString())) {
            value = *v;
            return;
        }
        kern::WriteText(QString(QChar(7)));
    }
}

void InputReal(const QString& prompt, QString& text, long double& value)
{
    for (;;) {
        InputText(prompt, text);
        QString copy = text;
        copy.replace(u',', u'.');
        if (const auto v = zahlen::ParseReal(copy.toStdString())) {
            value = *v;
            return;
        }
        kern::WriteText(QString(QChar(7)));
    }
}

namespace {

// The exact name when readable, else the first entry of its folder whose
// name differs only in case; empty when there is none.
QString FindReadable(const QString& fileName)
{
    if (FileReadable(fileName))
        return fileName;
    const QFileInfo info(fileName);
    const QDir dir = info.dir();
    const QString wanted = info.fileName();
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0) {
            const QString path = dir.filePath(entry);
            if (FileReadable(path))
                return path;
        }
    }
    return QString();
}

} // namespace

void ShowTitlePage(const QString& fileName, const QString& fontName, const QString& version, int colour)
{
    const QString path = FindReadable(fileName);
    if (path.isEmpty())
        return;
    kern::State& s = kern::S();
    kern::MoveTextCursor(0, 2 * s.CharHeight);

    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw base::Fehler(QStringLiteral("Cannot read the title page \"%1\": %2").arg(path, f.errorString()));
    const QStringList lines = cp1252::DecodeLines(bytes);

    const int xMid = kern::MaxX() / 2;
    int y = 0;
    int h16 = 0;
    int h12 = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int k = int(i) + 1;
        if (k == 1) {
            kern::SetTextFont(fontName, 16, 1);
            h16 = s.CharHeight;
            kern::SetTextAlign(1, 0);
            y = 2 * h16;
            kern::DrawText(xMid, y, lines[i], colour);
        } else if (k == 2) {
            y += h16;
            kern::SetTextFont(fontName, 12, 0);
            h12 = s.CharHeight;
            kern::DrawText(xMid, y, lines[i], colour);
            y += h12;
            kern::DrawText(xMid, y, QStringLiteral("(Version: ") + version + QStringLiteral(")"), colour);
            kern::MoveTextCursor(0, y + h12);
            kern::SetTextAlign(0, 0);
        } else {
            y += h12;
            kern::DrawText(0, y, lines[i], colour);
            kern::MoveTextCursor(0, y + h12);
        }
    }
}

TOpenDialog::TOpenDialog(QWidget* owner, const QString& title, const QString& folder,
                         const QString& filterText, const QStringList& patterns, const QString& fileName)
    : dialog(std::make_unique<QFileDialog>(owner, title, folder)), startFolder(folder), startName(fileName)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Qt's own existing-file check would answer a missing name with a message
    // of its own; the caller re-opens the dialog instead.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Shows only the text before the parentheses; patterns match without
    // regard to case, so .JPG files show too.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(filterText + QStringLiteral(" (") + patterns.join(u' ') + QStringLiteral(")"));
    dialog->setModal(true);
    // While a path is typed, Qt's dialog selects every entry the text names
    // on the way, once the folder holding it has been listed: typed at a
    // person's pace, "/some/folder/good.bmp" passes "/some/folder", the
    // folder the dialog shows, and that folder stays selected. Taken as the
    // first chosen file it disables "Open", and Return does nothing. A
    // folder selected while the text holds a path is therefore dropped:
    // the typed text decides (a typed folder is still opened by Return).
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (edit && list)
        QObject::connect(edit, &QLineEdit::textChanged, dialog.get(), [list](const QString& text) {
            if (!text.contains(u'/') || !list->selectionModel())
                return;
            QItemSelectionModel* selection = list->selectionModel();
            for (const QModelIndex& row : selection->selectedRows())
                if (QFileInfo(row.data(QFileSystemModel::FilePathRole).toString()).isDir())
                    selection->select(row, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        });
}

TOpenDialog::~TOpenDialog() = default;

void TOpenDialog::SetStart(const QString& folder, const QString& fileName)
{
    startFolder = folder;
    startName = fileName;
}

std::optional<QString> TOpenDialog::Execute()
{
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    dialog->selectFile(startName);
    const int result = dialog->exec();
    if (Grundfenster)
        Grundfenster->RequestActivation();
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return QString();
    return files.first();
}

} // namespace console
