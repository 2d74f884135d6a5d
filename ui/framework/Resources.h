#pragma once
// The embedded resources of the program (ui/resources, compiled in with the Qt resource
// system), looked up by kind and number: JPEG pictures 101 (icon strip), 117 (About picture)
// and 118 (skin); bitmaps 116 (skin alpha, 8-bit) and 119 (icon mask, 1-bit); icon 102.
#include <QByteArray>
#include <QIcon>

enum EResourceKind {
    resourceJPEG,
    resourceBitmap,
    resourceIcon,
};

enum EResourceId {
    resourceIconStrip = 101,
    resourceWindowIcon = 102,
    resourceSkinAlpha = 116,
    resourceAboutPicture = 117,
    resourceSkin = 118,
    resourceIconMask = 119,
};

bool HasResource(EResourceKind kind, int id);
// The resource's bytes; a missing or empty resource raises CException.
QByteArray LoadResourceData(EResourceKind kind, int id);
// Icon resource `id` as a window icon; a missing or unreadable icon raises CException.
QIcon LoadIconResource(int id);
