/*
 * Keeps each client's partial request in a property of its own socket, so several can be under way
 * at once. accept() turns away other users, then calls read(), which runs again as bytes arrive
 * until the request is whole, malformed or out of time. A whole request goes to the receiver, or
 * into the queue that deliverTo() empties.
 */
#include "ui/WindowServer.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include "platform/WindowHandover.h"

namespace qelvarin {

namespace {

// A client that has not said everything by then is dropped.
constexpr int kRequestTimeLimitMs = 3000;

}  // namespace

WindowServer::WindowServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  connect(server_, &QLocalServer::newConnection, this, &WindowServer::accept);
}

WindowServer::~WindowServer() {
  server_->close();
}

bool WindowServer::listen(const QString& socketPath) {
  return server_->listen(socketPath);
}

void WindowServer::deliverTo(std::function<void(const std::string&)> receiver) {
  receiver_ = std::move(receiver);
  while (receiver_ && !waiting_.empty()) {
    // Copied and taken off the queue before the call, so whatever the receiver runs no longer
    // finds this request waiting.
    const std::string request = waiting_.front();
    waiting_.pop_front();
    receiver_(request);
  }
}

void WindowServer::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Another user's process is not listened to, whatever it would say.
    const auto peer = handover::peerUid(static_cast<int>(socket->socketDescriptor()));
    if (!peer || *peer != ::geteuid()) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    socket->setProperty("received", QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    // With the socket as context, the timer does nothing once the socket is deleted.
    QTimer::singleShot(kRequestTimeLimitMs, socket, [socket] { socket->abort(); });
    // Bytes that came before readyRead was connected may raise no further signal.
    read(socket);
  }
}

void WindowServer::read(QLocalSocket* socket) {
  QByteArray received = socket->property("received").toByteArray();
  // Never more than one whole request and one byte beyond it, which makes it malformed.
  const qint64 room = static_cast<qint64>(handover::kMaxPath + 9) - received.size();
  if (room > 0) received += socket->read(room);
  socket->setProperty("received", received);
  std::string container;
  switch (handover::decode(std::string_view(received.constData(), received.size()), container)) {
    case handover::Parsed::Incomplete:
      return;
    case handover::Parsed::Malformed:
      socket->abort();
      return;
    case handover::Parsed::Done:
      break;
  }
  // Stops further bytes from decoding the same request and delivering it twice; the deleteLater
  // connection has the socket as its receiver and stays.
  socket->disconnect(this);
  socket->write(&handover::kAccepted, 1);
  socket->flush();
  socket->disconnectFromServer();
  if (receiver_) {
    receiver_(container);
  } else {
    waiting_.push_back(container);
  }
}

}  // namespace qelvarin
