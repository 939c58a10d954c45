#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

namespace qelvarin {

// The running window's end of the handover (platform/WindowHandover): listens on the socket,
// talks only to processes of its own user, reads one request from each (a container path, or
// none to come to the front), answers that it took it, and hands it to the receiver. Requests
// that come before there is a receiver wait for it, in order.
class WindowServer : public QObject {
  Q_OBJECT
 public:
  explicit WindowServer(QObject* parent = nullptr);
  ~WindowServer() override;

  // Listens at `socketPath`, which must not exist (WindowInstance removed a stale one).
  bool listen(const QString& socketPath);
  void deliverTo(std::function<void(const std::string&)> receiver);

 private:
  void accept();
  void read(QLocalSocket* socket);

  QLocalServer* server_;
  std::function<void(const std::string&)> receiver_;
  std::deque<std::string> waiting_;
};

}  // namespace qelvarin
