// The windows' pictures: backgrounds from "res/" in the current folder (drawn at build time),
// button faces and the icon drawn here.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace orbelle {

inline const QString kMissingPictureText = QStringLiteral("m_hLogon=NULL");

// "res/<name>" under the current folder; a null pixmap when it cannot be loaded.
QPixmap LoadBackground(const QString& name);

// The notification-area and window icon.
QIcon ClientIcon();

// The Kai font of the program's texts (the family name, or empty when it is not installed).
QString UseKaiFont();

}  // namespace orbelle
