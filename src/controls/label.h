#pragma once
// A label of a form: its caption, its place in twips, its alignment and its name.
#include <QLabel>

#include "controls/twips.h"

namespace zev {

// `name` may be null (a label the code never reaches by name). `L` is QLabel or a
// control built on it that takes (text, parent).
template <class L = QLabel>
L* placeLabel(QWidget* parent, const char* name, const QString& text, double left, double top, double width,
              double height, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* lb = new L(text, parent);
  if (name) lb->setObjectName(QString::fromLatin1(name));
  lb->setAlignment(align);
  twips::setGeometry(lb, left, top, width, height);
  return lb;
}

}  // namespace zev
