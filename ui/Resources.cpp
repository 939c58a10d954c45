#include "ui/Resources.h"

#include <QFile>

// Q_INIT_RESOURCE declares a function of the resource's name, which must stay outside any
// namespace.
static void initQelvarinResources() {
  Q_INIT_RESOURCE(qelvarin);
}

namespace qelvarin {

namespace {

QByteArray resourceBytes(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

void initResources() {
  initQelvarinResources();
}

QByteArray kDefaultPicture() {
  return resourceBytes(QStringLiteral(":/default_picture.jpg"));
}

QByteArray secondPicture() {
  return resourceBytes(QStringLiteral(":/picture2.jpg"));
}

}  // namespace qelvarin
