#include "app/MainForm.h"

void TForm1::BuildFormatPage() {}

void TForm1::ComboBox5Change(QObject*) {}

void TForm1::ComboBox7Change(QObject*) {}

void TForm1::CaptureTargetParameters() {}
