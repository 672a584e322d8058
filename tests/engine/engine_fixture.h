#pragma once
// A file page with its engine over a temporary folder; lines yield at every line.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "engine/mod_shred.h"
#include "engine_test_util.h"
#include "support/file_page_fixture.h"

namespace zev::test {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    shred.lineYield().setInterval(0);
  }
  QString at(const QString& rel) const { return tmp.path() + QLatin1Char('/') + rel; }
  // Writes a file (and the folders above it) below the temporary folder.
  QString make(const QString& rel, const QByteArray& bytes) {
    const QString p = at(rel);
    EXPECT_TRUE(QDir().mkpath(p.left(p.lastIndexOf(QLatin1Char('/')))));
    EXPECT_TRUE(writeBytes(p, bytes)) << rel.toStdString();
    return p;
  }
  QString mkdir(const QString& rel) {
    const QString p = at(rel);
    EXPECT_TRUE(QDir().mkpath(p));
    return p;
  }

  QTemporaryDir tmp;
  FilePageFixture fx;
  ModShred shred{fx.rt, fx.ui};
};

}  // namespace zev::test
