/*
 * Checks how CommandRegistry registers, finds, replaces and removes commands. A helper builds
 * commands whose function only returns a fixed status, so running a found command tells which
 * registration is in force. Refusals are checked both by the returned false and by what a scoped
 * log capture collected.
 */
#include "host/core/CommandRegistry.h"
#include "host/core/Log.h"

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	HostCommand command(const std::string& name, const std::string& owner, int status)
	{
		return {name, "summary of " + name, "usage: " + name, [status](const std::vector<std::string>&, CommandContext&) { return status; },
		        owner};
	}

	class NullContext : public CommandContext
	{
	public:
		// Output is dropped, as the tests look at the returned status alone.
		void print(const std::string&) override {}
		std::string planOutput(const std::string&, const std::string& path, CommandOutput, const std::vector<std::string>&) override
		{
			return path;
		}
	};

	std::vector<std::string> names(const CommandRegistry& r)
	{
		std::vector<std::string> out;
		for (const HostCommand& c : r.commands())
			out.push_back(c.name);
		return out;
	}
} // namespace

TEST(CommandRegistry, KeepsCommandsInRegistrationOrderAndRunsThem)
{
	CommandRegistry r;
	EXPECT_TRUE(r.add(command("zeta", "A", 0)));
	EXPECT_TRUE(r.add(command("alpha", "A", 3)));
	EXPECT_TRUE(r.add(command("mid", "B", 0)));
	EXPECT_EQ(names(r), (std::vector<std::string>{"zeta", "alpha", "mid"}));

	HostCommand found;
	ASSERT_TRUE(r.find("alpha", found));
	EXPECT_EQ(found.owner, "A");
	EXPECT_EQ(found.summary, "summary of alpha");
	NullContext context;
	EXPECT_EQ(found.run({}, context), 3);
	// Names are matched with regard to case: "Alpha" does not find "alpha".
	EXPECT_FALSE(r.find("Alpha", found));

	// The same owner replaces its command in place; another owner cannot take the name.
	EXPECT_TRUE(r.add(command("alpha", "A", 4)));
	ASSERT_TRUE(r.find("alpha", found));
	EXPECT_EQ(found.run({}, context), 4);
	{
		Log::ScopedCapture capture;
		EXPECT_FALSE(r.add(command("alpha", "B", 5)));
		EXPECT_TRUE(capture->contains("Command 'alpha' of 'B' is already registered by 'A'", Log::Warning));
	}
	ASSERT_TRUE(r.find("alpha", found));
	EXPECT_EQ(found.run({}, context), 4);
	// Neither the replacement nor the refused attempt moved "alpha" from its second place.
	EXPECT_EQ(names(r), (std::vector<std::string>{"zeta", "alpha", "mid"}));

	EXPECT_TRUE(r.remove("zeta"));
	EXPECT_FALSE(r.remove("zeta"));
	// With "zeta" gone, "alpha" is the last command of "A"; "mid" stays because "B" owns it.
	r.removeOwner("A");
	EXPECT_EQ(names(r), std::vector<std::string>{"mid"});
}

TEST(CommandRegistry, RefusesCommandsWithoutNameOrFunction)
{
	CommandRegistry r;
	Log::ScopedCapture capture;
	EXPECT_FALSE(r.add(command("", "A", 0)));
	HostCommand empty = command("x", "A", 0);
	// The name is valid here, so only the missing function can cause the refusal.
	empty.run = nullptr;
	EXPECT_FALSE(r.add(empty));
	EXPECT_TRUE(r.commands().empty());
	// Each of the two refusals logs exactly one entry.
	EXPECT_EQ(capture->entries().size(), 2u);
}
