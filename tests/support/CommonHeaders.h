// The Qt and standard headers that nearly every test program includes,
// compiled once into the precompiled header the test programs share
// (tests/CMakeLists.txt). Only headers from outside the project belong here:
// a change to one of ours must not rebuild every test through this file.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
