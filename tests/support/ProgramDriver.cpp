/*
 * Lets tests run the program inside their own process. A timer polls for an open modal dialog and
 * answers it from a queue, recording what the dialog showed. The free functions start and stop the
 * program, send it keys and turn the event loop; the polling depends on that loop, or a dialog's
 * own, running. StartProgram comes before any key press, and StopProgram leaves no main window
 * behind.
 */
#include "ProgramDriver.h"

#include "Eingabe.h"
#include "FensterGraf.h"
#include "KernGraf.h"
#include "MeasureState.h"
#include "Programm.h"
#include "Texte.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace testsupport {

DialogDriver::DialogDriver()
{
    connect(&timer, &QTimer::timeout, this, &DialogDriver::Poll);
    timer.start(5);
}

void DialogDriver::Poll()
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible())
        return;
    // Message boxes are closed before the queue is looked at, so they never use up an answer and
    // close even when none is left.
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        messages << box->text();
        box->accept();
        return;
    }
    if (answers.empty())
        return;
    if (auto* d = qobject_cast<console::TEingabeDialog*>(w)) {
        // An answer of the wrong kind stays queued and the dialog stays open, so Done() remains
        // false.
        if (answers.front().kind != Kind::Text)
            return;
        // Runs before the recording, so a change it makes to the field shows up in offered.
        if (onQuestion)
            onQuestion(d);
        prompts << d->Label1->text();
        offered << d->Edit->text();
        d->Edit->setText(answers.front().value);
        answers.pop_front();
        d->OKBtn->click();
        return;
    }
    if (auto* f = qobject_cast<QFileDialog*>(w)) {
        const Answer a = answers.front();
        if (a.kind == Kind::Text)
            return;
        auto* edit = f->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit)
            return;
        // Several polls may visit one dialog; the remembered pointer records its name once. It is
        // cleared with the answer because a later dialog may get the same address.
        if (fileDialogSeen != f) {
            // The name the dialog offers, before anything is typed.
            fileDialogSeen = f;
            fileNamesOffered << edit->text();
        }
        if (a.kind == Kind::Cancel) {
            answers.pop_front();
            fileDialogSeen = nullptr;
            f->reject();
            return;
        }
        // The dialog lists its folder in the background and then selects the
        // offered name, which puts that name back into the field. Type again
        // until the dialog really holds the answer, then accept.
        edit->setText(a.value);
        // selectedFiles() gives absolute paths, so a relative answer never matches; an empty list
        // yields an empty string.
        if (f->selectedFiles().value(0) != a.value)
            return;
        answers.pop_front();
        fileDialogSeen = nullptr;
        // accept() is protected in QFileDialog, so it is invoked by name.
        QMetaObject::invokeMethod(f, "accept");
    }
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Checked only between passes, after done(): a condition already true succeeds even with a
        // timeout of 0.
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void ResetForMeasurement(int width, int height)
{
    kern::ResetState();
    console::ClearKeys();
    kern::SetSurface(width, height);
    kern::LoadStandardPalette();
    kern::SetTextFont(QStringLiteral("Courier"), 10, 1);
    kern::SetTextBackground(kern::Black);
    eclipse::ResetSetup();
    eclipse::ResetMeasureState();
    eclipse::SetTexts();
    eclipse::Setup().Language = 2;
}

void StartProgram()
{
    eclipse::ResetSetup();
    eclipse::ResetMeasureState();
    app::StartProgram();
}

void StopProgram()
{
    eclipse::ResetSetup(); // the file dialog first: the window owns it too
    delete console::Grundfenster;
    console::Grundfenster = nullptr;
    console::EingabeDialog = nullptr;
    eclipse::ResetMeasureState();
    kern::ResetState();
    console::ClearKeys();
    QCoreApplication::processEvents();
}

void Press(int key, Qt::KeyboardModifiers mods, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    // Delivered synchronously; the main window must exist.
    QApplication::sendEvent(console::Grundfenster, &press);
}

void PressAndSettle(int key, int times, const QString& text)
{
    for (int i = 0; i < times; ++i)
        Press(key, Qt::NoModifier, text);
    RunUntil([] { return !console::KeyWaiting(); });
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // An unreadable file gives the same result as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace testsupport
