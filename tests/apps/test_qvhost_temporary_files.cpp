// No run data passes through the temporary folder, which other users may watch: what a run reads and writes stays in
// the files the user named and the run's own private staging folder.
#include "QvHostFixture.h"

#include <sys/inotify.h>

class QvHostTemporaryFiles : public QvHost
{
protected:
	/// The names made or moved into the folder since `watch` began watching it, as inotify reports them.
	static std::vector<std::string> madeIn(int watch)
	{
		std::vector<std::string> names;
		alignas(struct inotify_event) char buffer[65536];
		for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
			for (ssize_t at = 0; at < n;)
			{
				const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
				names.push_back(e->len ? e->name : "(the folder itself)");
				at += ssize_t(sizeof(struct inotify_event) + e->len);
			}
		return names;
	}
};

TEST_F(QvHostTemporaryFiles, ItemsWithKeypointsAndBoxesPassThroughNoTemporaryFolder)
{
	fs::create_directory(path("watched"));
	const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	ASSERT_GE(watch, 0) << std::strerror(errno);
	ASSERT_GE(::inotify_add_watch(watch, path("watched").c_str(), IN_CREATE | IN_MOVED_TO), 0) << std::strerror(errno);
	const std::string environment = "TMPDIR=" + quote(path("watched"));
	const std::vector<std::vector<std::string>> runs = {
	    {"run-pipeline", example("pipeline.yaml"), "--out", path("items"), "--limit", "1"},
	    {"run-algorithm", "ML.GroupToDataItem", "--in", example("phantom.mha"), "--in", example("landmarks.json"), "--out",
	     path("item.qvx")},
	    {"run-algorithm", "ML.GroupToDataItem", "--in", example("phantom.mha"), "--in", example("boxes.json"), "--out", path("boxes.qvx")},
	    {"convert", path("item.qvx"), path("copy.qvx")},
	    {"convert", path("boxes.qvx"), path("boxes-copy.qvx")},
	    {"run-sequence", example("pad_sequence.yaml"), "--item", path("item.qvx"), "--out-item", path("padded.qvx")},
	    {"run-sequence", example("pad_sequence.yaml"), "--item", path("items/0.qvx"), "--out-item", path("padded-item.qvx")},
	};
	for (const auto& args : runs)
	{
		SCOPED_TRACE(args.front() + " " + args.back());
		const Result r = run(args, environment);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(madeIn(watch), std::vector<std::string>{});
	}
	::close(watch);
	EXPECT_TRUE(fs::is_empty(path("watched")));
	// What went through memory came out whole.
	EXPECT_EQ(readFile(path("copy.qvx")), readFile(path("item.qvx")));
	EXPECT_EQ(readFile(path("boxes-copy.qvx")), readFile(path("boxes.qvx")));
}
