/*
 * Drives Engine and ViewController with the test application library, in a temporary data folder
 * made anew for each test. The Engine tests stay with the engine itself: which projects it
 * refuses, how plugins register and publish services, and how window messages pass through their
 * delegates. The ViewController tests go on to start the application. Creation only schedules that
 * start, so processEvents has to run before the application answers on its channel.
 * Engine::running() is state shared by the whole process, so a controller must not outlive its
 * test.
 */
#include "vane/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "vane/view_controller.h"

namespace vane {
namespace {

// A data folder laid out as a host ships it, around the test application library.
class DataFolder {
 public:
  // The assets folder stays empty: Engine::create asks for its presence, and the tests that get an
  // engine from this folder show that no content is needed.
  DataFolder() {
    QDir(dir_.path()).mkpath(QStringLiteral("assets"));
    QFile::copy(QStringLiteral(VANE_TEST_APP_PATH), qpath(QStringLiteral("app.so")));
  }
  std::string path(const QString& name) const { return QDir(dir_.path()).filePath(name).toStdString(); }
  QString qpath(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  // Returns a complete project by value, so a test can spoil or change one field without affecting
  // another case. No Unicode data is named, which the engine accepts.
  EngineProject project() const {
    EngineProject project;
    project.assetsPath = path(QStringLiteral("assets"));
    project.aotLibraryPath = path(QStringLiteral("app.so"));
    // The second argument is the two UTF-8 bytes of "ü", so the arguments test also shows that
    // text beyond ASCII reaches the application as one character.
    project.entrypointArguments = {"--flag", "\xC3\xBC"};
    return project;
  }

 private:
  // Deletes the folder when destroyed. Tests declare the DataFolder before the engine or
  // controller, so that it is destroyed after them and the files stay in place while they are
  // used.
  QTemporaryDir dir_;
};

// Calls as the platform end, so the handler that the application set on its own end answers. The
// result is read without running the event loop, so this suits methods answered during the call;
// before the application has started, the answer is "not implemented".
MethodResponse callApp(Engine& engine, const QString& method) {
  return MethodChannel(engine.messenger(), QStringLiteral("test/app"), ChannelEnd::Platform).invokeMethod(method).result();
}

TEST(EngineTest, IncompleteProjectIsRefusedWithTheMissingPiece) {
  DataFolder data;
  struct Case {
    const char* name;
    std::function<void(EngineProject&)> breakIt;
    const char* reasonMentions;
  };
  // Each reason is a fragment looked for in the error text, with case respected, so rewording the
  // engine's messages can break these cases. The last case differs from leaving icuDataPath unset:
  // a path that is named must exist.
  const Case cases[] = {
      {"no assets folder", [&](EngineProject& p) { p.assetsPath = data.path(QStringLiteral("missing")); }, "assets"},
      {"empty assets path", [](EngineProject& p) { p.assetsPath.clear(); }, "assets"},
      {"no library", [&](EngineProject& p) { p.aotLibraryPath = data.path(QStringLiteral("none.so")); }, "library"},
      {"named Unicode data missing", [&](EngineProject& p) { p.icuDataPath = data.path(QStringLiteral("icudtl.dat")); }, "Unicode"},
  };
  for (const auto& c : cases) {
    // Starting from a complete project each time means that the refusal can come only from the one
    // change the case makes.
    EngineProject project = data.project();
    c.breakIt(project);
    QString error;
    EXPECT_EQ(Engine::create(project, &error), nullptr) << c.name;
    EXPECT_TRUE(error.contains(QLatin1String(c.reasonMentions))) << c.name << ": " << error.toStdString();
  }
}

TEST(EngineTest, RegistrarsAreOnePerNameInRequestOrder) {
  DataFolder data;
  auto engine = Engine::create(data.project());
  ASSERT_NE(engine, nullptr);
  // The reference is kept across the next registration and compared by address below, so a
  // registrar must not move when others are added.
  PluginRegistrar& audio = engine->registrarForPlugin(QStringLiteral("audio"));
  engine->registrarForPlugin(QStringLiteral("battery"));
  EXPECT_EQ(&engine->registrarForPlugin(QStringLiteral("audio")), &audio);
  // Three requests give two names: asking for "audio" again neither adds an entry nor changes its
  // place.
  EXPECT_EQ(engine->pluginNames(), (QStringList{QStringLiteral("audio"), QStringLiteral("battery")}));
  EXPECT_EQ(&audio.messenger(), &engine->messenger());
}

// An interface and its implementation, kept apart so that the test can look a service up by the
// interface alone.
struct Clock {
  virtual ~Clock() = default;
  virtual int now() const = 0;
};
struct FixedClock : Clock {
  int now() const override { return 5; }
};

TEST(EngineTest, ApplicationFindsThePublishedServiceByType) {
  DataFolder data;
  auto engine = Engine::create(data.project());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->plugin<Clock>(), nullptr);
  // The template argument decides the type under which the service is found: the object is a
  // FixedClock, but plugin<Clock>() returns it.
  engine->registrarForPlugin(QStringLiteral("clock")).publish<Clock>(std::make_shared<FixedClock>());
  ASSERT_NE(engine->plugin<Clock>(), nullptr);
  EXPECT_EQ(engine->plugin<Clock>()->now(), 5);
}

TEST(EngineTest, FirstPluginThatHandlesAWindowMessageEndsItsHandling) {
  DataFolder data;
  auto engine = Engine::create(data.project());
  ASSERT_NE(engine, nullptr);
  QStringList seen;
  auto& first = engine->registrarForPlugin(QStringLiteral("first"));
  auto& second = engine->registrarForPlugin(QStringLiteral("second"));
  // The id is the only handle for taking this delegate away again. An empty MessageResult means
  // "not handled" and passes the message on; a value ends the handling and becomes the answer.
  const int id = first.registerTopLevelWindowMessageDelegate([&](void*, const WindowMessage& m) -> MessageResult {
    seen << QStringLiteral("first");
    // MessageResult(7) is spelled out because a plain 7 and std::nullopt have no common type for
    // the conditional.
    return m.id == message::kSize ? MessageResult(7) : std::nullopt;
  });
  second.registerTopLevelWindowMessageDelegate([&](void*, const WindowMessage&) -> MessageResult {
    seen << QStringLiteral("second");
    return 9;
  });

  EXPECT_EQ(engine->handleTopLevelWindowMessage(nullptr, {message::kSize, 0, 0}), MessageResult(7));
  EXPECT_EQ(seen, QStringList{QStringLiteral("first")});
  // For kActivate the first delegate returns nothing, so the second one is asked and its 9 is the
  // answer.
  EXPECT_EQ(engine->handleTopLevelWindowMessage(nullptr, {message::kActivate, 0, 0}), MessageResult(9));
  first.unregisterTopLevelWindowMessageDelegate(id);
  seen.clear();
  // The same message that gave 7 now gives 9, since the first delegate is gone and the second is
  // reached.
  EXPECT_EQ(engine->handleTopLevelWindowMessage(nullptr, {message::kSize, 0, 0}), MessageResult(9));
  EXPECT_EQ(seen, QStringList{QStringLiteral("second")});
}

// Delegates that change the lists being walked while a message is offered: one unregisters
// itself (freeing the function that is running, were it not kept), one unregisters the next
// one, and one registers a new plugin (growing the engine's list of registrars).
TEST(EngineTest, DelegatesMayChangeTheDelegatesAndPluginsWhileAMessageIsOffered) {
  DataFolder data;
  auto engine = Engine::create(data.project());
  ASSERT_NE(engine, nullptr);
  QStringList seen;
  auto& first = engine->registrarForPlugin(QStringLiteral("first"));
  // Both ids are captured by reference, because a delegate's id is known only once its
  // registration returns. The delegates read them later, when a message is offered.
  int selfId = 0;
  int nextId = 0;
  // Captures that would be garbage if the running function were freed under it.
  const QString selfName = QStringLiteral("self-removing");
  // The copy of selfName lives inside the function object, so reading it after the unregistration
  // touches the very memory that must still be kept.
  selfId = first.registerTopLevelWindowMessageDelegate([&, selfName](void*, const WindowMessage&) -> MessageResult {
    first.unregisterTopLevelWindowMessageDelegate(selfId);
    seen << selfName;
    return std::nullopt;
  });
  first.registerTopLevelWindowMessageDelegate([&](void*, const WindowMessage&) -> MessageResult {
    seen << QStringLiteral("remover");
    first.unregisterTopLevelWindowMessageDelegate(nextId);
    // The names are the same on every run, so the second message finds these eight registrars
    // already there and adds none.
    for (int i = 0; i < 8; ++i) engine->registrarForPlugin(QStringLiteral("late %1").arg(i));
    return std::nullopt;
  });
  nextId = first.registerTopLevelWindowMessageDelegate([&](void*, const WindowMessage&) -> MessageResult {
    seen << QStringLiteral("removed");
    return 1;
  });
  // Belongs to a plugin behind the one whose delegates change the lists, so it shows that the walk
  // still reaches later registrars after the list has grown.
  engine->registrarForPlugin(QStringLiteral("second"))
      .registerTopLevelWindowMessageDelegate([&](void*, const WindowMessage&) -> MessageResult {
        seen << QStringLiteral("second");
        return std::nullopt;
      });

  // In this pass the first delegate removes itself without its neighbour being skipped, and the
  // third is removed before its turn, so its 1 never becomes the answer.
  EXPECT_EQ(engine->handleTopLevelWindowMessage(nullptr, {message::kSize, 0, 0}), std::nullopt);
  EXPECT_EQ(seen, (QStringList{selfName, QStringLiteral("remover"), QStringLiteral("second")}));
  seen.clear();
  // The remover runs again and unregisters an id that is already gone, which must do no harm.
  EXPECT_EQ(engine->handleTopLevelWindowMessage(nullptr, {message::kSize, 0, 0}), std::nullopt);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("remover"), QStringLiteral("second")}));
  // "first" and "second" plus the eight late ones make 10.
  EXPECT_EQ(engine->pluginNames().size(), 10);
}

TEST(ViewControllerTest, StartsTheApplicationOnTheEventLoopWithItsArguments) {
  DataFolder data;
  auto controller = ViewController::create(320, 200, Engine::create(data.project()));
  ASSERT_NE(controller, nullptr);
  Engine& engine = *controller->engine();
  // The engine counts as the running one as soon as the controller exists, before the application
  // has started.
  EXPECT_EQ(Engine::running(), &engine);
  EXPECT_EQ(controller->viewNativeWindow(), controller->view());
  EXPECT_EQ(controller->view()->size(), QSize(320, 200));

  // Plugins registered right after creation are in place before the application starts.
  EXPECT_TRUE(callApp(engine, QStringLiteral("arguments")).isNotImplemented());
  // Runs the start that creation scheduled; the calls below depend on it.
  QCoreApplication::processEvents();

  const auto arguments = callApp(engine, QStringLiteral("arguments"));
  ASSERT_TRUE(arguments.isSuccess());
  EXPECT_EQ(arguments.value.toStringList(), (QStringList{QStringLiteral("--flag"), QStringLiteral("ü")}));
  EXPECT_TRUE(callApp(engine, QStringLiteral("rootShown")).value.toBool());
  ASSERT_NE(controller->view()->rootObject(), nullptr);
  EXPECT_EQ(controller->view()->rootObject()->objectName(), QStringLiteral("testRoot"));

  // Destroys the engine along with the controller, so the reference taken above must not be used
  // from here on.
  controller.reset();
  EXPECT_EQ(Engine::running(), nullptr);
}

// A root whose loading started early is shown as any other, and one that cannot load still fails.
TEST(ViewControllerTest, APreloadedRootIsShownAndABrokenOneStillFails) {
  DataFolder data;
  auto controller = ViewController::create(320, 200, Engine::create(data.project()));
  ASSERT_NE(controller, nullptr);
  // Lets the application start and show its own root first; otherwise that start would run in the
  // later processEvents, among the checks on the other roots.
  QCoreApplication::processEvents();
  Engine& engine = *controller->engine();
  // The file is closed when the lambda returns, so the text is on disk before the URL is used.
  const auto write = [&data](const QString& name, const QByteArray& qml) {
    QFile file(data.qpath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(qml);
    return QUrl::fromLocalFile(data.qpath(name));
  };
  // The object name tells this root from the application's own, which is called "testRoot".
  const QUrl good = write(QStringLiteral("Good.qml"), "import QtQuick\nRectangle { objectName: \"preloaded\" }\n");
  const QUrl broken = write(QStringLiteral("Broken.qml"), "import QtQuick\nRectangle { notAProperty: 1 }\n");

  // No events are processed between the two calls, so the root must be shown even if its early
  // loading has not finished.
  engine.preloadRootComponent(good);
  EXPECT_TRUE(engine.setRootComponent(good));
  ASSERT_NE(controller->view()->rootObject(), nullptr);
  EXPECT_EQ(controller->view()->rootObject()->objectName(), QStringLiteral("preloaded"));

  engine.preloadRootComponent(broken);
  // Here the early load gets time to run first, so its failure must still be reported when the
  // root is set.
  QCoreApplication::processEvents();
  EXPECT_FALSE(engine.setRootComponent(broken));
}

TEST(ViewControllerTest, NamedEntrypointIsTheOneThatRuns) {
  DataFolder data;
  EngineProject project = data.project();
  project.entrypoint = "vane_alternative_main";
  auto controller = ViewController::create(10, 10, Engine::create(project));
  ASSERT_NE(controller, nullptr);
  QCoreApplication::processEvents();
  // The answer "alternative" marks the entry point named in the project, whatever method is
  // called.
  EXPECT_EQ(callApp(*controller->engine(), QStringLiteral("any")).value.toString(), QStringLiteral("alternative"));
}

TEST(ViewControllerTest, EngineDestroyedBeforeTheEventLoopRunsNeverStartsTheApplication) {
  DataFolder data;
  auto controller = ViewController::create(10, 10, Engine::create(data.project()));
  ASSERT_NE(controller, nullptr);
  // Leaves the scheduled start pending with its engine already destroyed.
  controller.reset();
  QCoreApplication::processEvents();  // the scheduled start must find the engine gone
  EXPECT_EQ(Engine::running(), nullptr);
}

TEST(ViewControllerTest, ApplicationLibraryThatCannotStartFailsTheController) {
  DataFolder data;
  QFile notALibrary(data.qpath(QStringLiteral("text.so")));
  ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
  notALibrary.write("not a shared library");
  // Closing writes the buffered text out, so the loader finds a file that exists but is no
  // library. A missing file would be refused earlier, by Engine::create.
  notALibrary.close();

  struct Case {
    const char* name;
    std::function<void(EngineProject&)> change;
    const char* reasonMentions;
  };
  const Case cases[] = {
      {"unloadable library", [&](EngineProject& p) { p.aotLibraryPath = data.path(QStringLiteral("text.so")); }, "cannot be loaded"},
      {"missing entry point", [](EngineProject& p) { p.entrypoint = "no_such_main"; }, "no_such_main"},
  };
  for (const auto& c : cases) {
    EngineProject project = data.project();
    c.change(project);
    QString error;
    // Engine::create gets no error string here, so the reason has to come from the controller. No
    // events are processed either: the failure is known when create returns.
    EXPECT_EQ(ViewController::create(10, 10, Engine::create(project), &error), nullptr) << c.name;
    EXPECT_TRUE(error.contains(QLatin1String(c.reasonMentions))) << c.name << ": " << error.toStdString();
    // A failed start must not leave its engine registered as the running one.
    EXPECT_EQ(Engine::running(), nullptr) << c.name;
  }
  // A null engine, which is what a refused project yields, gives a null controller, and the error
  // argument may be left out.
  EXPECT_EQ(ViewController::create(10, 10, nullptr), nullptr);
}

}  // namespace
}  // namespace vane
