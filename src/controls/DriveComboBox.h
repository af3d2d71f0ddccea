// TDriveComboBox: the developer page's list of drives (mounted file systems here). A class of its
// own so that the settings walk, which saves plain combo boxes only, passes it by.
#pragma once

#include <QComboBox>

class TDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    using QComboBox::QComboBox;
};
