#include "MainForm.h"

void TForm1::BuildDeveloperPage() {}
