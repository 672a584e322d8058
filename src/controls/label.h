#pragma once
// A label of a form: its caption, its place in twips, its alignment and its name.
#include <QLabel>

namespace zev {

// `name` may be null (a label the code never reaches by name).
QLabel* placeLabel(QWidget* parent, const char* name, const QString& text, double left, double top,
                   double width, double height, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

}  // namespace zev
