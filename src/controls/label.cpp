/*
 * Creates a QLabel owned by the parent, names it when a name is given, aligns its text and places
 * it using twips coordinates.
 */
#include "controls/label.h"

#include "controls/twips.h"

namespace zev {

QLabel* placeLabel(QWidget* parent, const char* name, const QString& text, double left, double top,
                   double width, double height, Qt::Alignment align) {
  auto* lb = new QLabel(text, parent);
  if (name) lb->setObjectName(QString::fromLatin1(name));
  lb->setAlignment(align);
  twips::setGeometry(lb, left, top, width, height);
  return lb;
}

}  // namespace zev
