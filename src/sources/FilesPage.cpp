#include "app/MainForm.h"

void TForm1::BuildFilesPage() {}

void TForm1::CheckBox3Click(QObject*) {}
