#include "OverwriteForm.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
    Form2 = this;
    setObjectName(QStringLiteral("Form2"));
}
