#include "app/MainForm.h"

void TForm1::ConnectPlayer() {}
