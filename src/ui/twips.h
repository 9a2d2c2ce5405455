#pragma once
// Dialog geometry in twips, the unit the dialogs' layouts are kept in
// (1440 to the inch: 15 to a pixel at 96 dots per inch). The dialogs are
// drawn a quarter larger than that, so that today's wider fonts fit the
// places the layouts give their captions.
#include <QRect>
#include <QWidget>
#include <QtMath>

inline constexpr double kTwipsPerPixel = 12.0;

inline int Twips(int twips) { return qRound(twips / kTwipsPerPixel); }

inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

inline void PlaceInTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(TwipsRect(left, top, width, height));
}
