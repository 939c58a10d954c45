#pragma once

#include <QObject>
#include <QProgressBar>
#include <vector>

namespace qelvarin::test {

// Every value that 进度条1 takes, in order, while the recorder lives.
class BarRecorder : public QObject {
 public:
  explicit BarRecorder(QProgressBar& bar) {
    connect(&bar, &QProgressBar::valueChanged, this,
            [this](int value) { values.push_back(value); });
  }
  std::vector<int> values;
};

}  // namespace qelvarin::test
