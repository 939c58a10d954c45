#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace qelvarin {

// A picture box that is handed a picture as the bytes of an image file and gives the same bytes
// back. Bytes that form no picture are not kept: the box then shows nothing and reports the empty
// byte string, so what is stored from it never holds a picture that cannot be shown.
class PictureBox : public QWidget {
  Q_OBJECT
 public:
  explicit PictureBox(QWidget* parent = nullptr);

  void setPicture(const QByteArray& bytes);
  QByteArray picture() const { return bytes_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QByteArray bytes_;
  QPixmap pixmap_;
  QColor edgeColour_;
};

}  // namespace qelvarin
