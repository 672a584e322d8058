#pragma once
// Geometry is kept in twips where the windows give twips: 1440 twips an inch,
// so 15 twips a pixel at 96 dpi. The screen's real dpi decides the conversion.
#include <QWidget>

namespace zev::twips {

int perPixelX();
int perPixelY();
// Twips to pixels and back, rounded to the nearest pixel.
int toPxX(double tw);
int toPxY(double tw);
double fromPxX(int px);
double fromPxY(int px);
// Integer conversion of the drawing code: both operands rounded, then divided as integers.
int toPxXInt(double tw);
int toPxYInt(double tw);

// Window/control geometry in twips.
void setGeometry(QWidget* w, double left, double top, double width, double height);
void setHeight(QWidget* w, double height);
void setWidth(QWidget* w, double width);
void setLeft(QWidget* w, double left);
void setTop(QWidget* w, double top);
double height(const QWidget* w);
double width(const QWidget* w);
double left(const QWidget* w);
double top(const QWidget* w);

// The screen's size in twips.
double screenWidth();
double screenHeight();

}  // namespace zev::twips
