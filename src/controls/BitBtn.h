// A push button that underlines its Alt letter without putting an '&' into its caption: the
// captions are read back as they are (the player's Play/Pause state, screen readers, tests), so
// the letter is only drawn. The shortcut itself is the window's (see the keyboard table).
#pragma once

#include <QPushButton>

class TBitBtn : public QPushButton {
    Q_OBJECT
public:
    explicit TBitBtn(const QString& caption, QWidget* parent = nullptr);

    // The letter drawn underlined (the first of the caption's letters that matches it, in either
    // case); a null character draws none.
    void setMnemonic(QChar letter);
    QChar mnemonic() const { return mnemonic_; }

    // The caption as drawn: with '&' before the Alt letter and any '&' of its own doubled.
    QString drawnCaption() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QChar mnemonic_;
};
