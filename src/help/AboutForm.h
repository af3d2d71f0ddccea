// TForm4: the About dialog. Borderless and black, 333 x 333, with artwork drawn by the program and
// the product's texts over it; the web address opens the product's page.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <functional>

class QFrame;
class QPushButton;

// The product's web page, opened from the About dialog.
inline constexpr char kProductWebAddress[] = "https://quillon.example/";

// A label that reports a left click.
class TClickLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TForm4 : public QDialog {
    Q_OBJECT

public:
    explicit TForm4(QWidget* parent = nullptr);

    // Shows the dialog centred over its owner and returns when it closes.
    int ShowModal();

    void BitBtn1Click(QObject* sender);
    void Label2Click(QObject* sender);

    // Opens a web address in the default browser and tells whether it could; tests put their own
    // in.
    std::function<bool(const QUrl&)> UrlOpener;

    QFrame* Panel1 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label1 = nullptr;
    TClickLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* BitBtn1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// The dialog's artwork, 333 x 333, drawn by the program.
QPixmap AboutArtwork();

extern TForm4* Form4;
