#pragma once

#include <QApplication>
#include <QString>

#include <memory>

// One running instance per program and user. The first process to start owns a
// lock file for its whole life and listens on a local socket beside it; a later
// start sees the lock taken, reports isRunning() and can hand the running
// instance a message. Both files live in the user's private runtime folder.
class QtSingleApplication : public QApplication {
  Q_OBJECT

public:
  // argc must outlive the application object, as for QApplication.
  QtSingleApplication(int& argc, char** argv, bool GUIenabled = true);
  ~QtSingleApplication() override;

  // True when another instance of this program already ran for this user when
  // this object was made; this process then does not receive messages.
  bool isRunning() const;

  // Sends message to the running instance; true once that instance confirmed
  // it got the whole message within timeout milliseconds. False when no other
  // instance runs or it did not answer in time.
  bool sendMessage(const QString& message, int timeout = 5000);

  // The window raised and activated when a message arrives (when
  // activateOnMessage); it is not owned.
  void setActivationWindow(QWidget* window, bool activateOnMessage = true);
  QWidget* activationWindow() const;

signals:
  void messageReceived(const QString& message);

private:
  class Private;
  void activateWindow();
  void acceptConnections();
  void readMessage(class QLocalSocket* socket);
  void dropConnection(class QLocalSocket* socket);

  std::unique_ptr<Private> d;
};
