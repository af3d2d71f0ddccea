// TForm2: asks what to do about an output file that already exists. The answer is in Tag:
// -1 none yet in this batch, 0 Overwrite, 1 Overwrite all, 2 Skip, 3 Skip all. Escape answers
// Skip, the safe answer; the close box does nothing before the batch's first answer and keeps
// the last one after it.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

class TForm2 : public QDialog {
    Q_OBJECT

public:
    // `owner` is the main window. It is not the Qt parent: the prompt must stay usable while the
    // main window is disabled for a batch, and disabling a widget disables its child windows.
    explicit TForm2(QWidget* owner = nullptr);

    int Tag = 0;

    QLabel* Label1 = nullptr;        // "Destination file already exists:"
    QLabel* Label2 = nullptr;        // the output's file name, whole unless wider than the screen
    QLabel* Label3 = nullptr;        // "Do you want to overwrite it?"
    QPushButton* BitBtn1 = nullptr;  // "Overwrite"
    QPushButton* BitBtn2 = nullptr;  // "Overwrite all"
    QPushButton* BitBtn3 = nullptr;  // "Skip"
    QPushButton* BitBtn4 = nullptr;  // "Skip all"

    void BitBtn1Click(QObject* sender);
    void BitBtn2Click(QObject* sender);
    void BitBtn3Click(QObject* sender);
    void BitBtn4Click(QObject* sender);
    void FormShow(QObject* sender);
    bool FormCloseQuery(QObject* sender);

    // Shows the file-name part of `outputPath` in Label2 and its folder below: whole unless
    // wider than most of the screen, else shortened in the middle (the name keeping its start
    // and extension); the full path is their tooltip.
    void SetOutputFile(const QString& outputPath);

    // Shows the prompt modally and returns Tag. When RunModal is set it stands in for the modal
    // loop while the prompt is shown, as tests do.
    int ShowModal();
    std::function<void(TForm2&)> RunModal;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void answer(int tag);
    // Sets the name's bold font and its text for the font in use.
    void fitTexts();
    QLabel* folderLabel_ = nullptr;  // "in" and the output's folder
    QWidget* owner_;
    QString outputPath_;
};

extern TForm2* Form2;

// Moves `dialog` so that it is centred over `owner` (integer halves, truncated).
void CentreOver(QWidget* dialog, const QWidget* owner);
