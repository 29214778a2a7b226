// A configuration that fails names the key or the value at fault, whichever operation refuses it.
#include "ml/fixtures/PluginTestUtils.h"

#include "host/core/Log.h"
#include "ml/framework/OperationFactory.h"

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::ML;

TEST(ConfigureFailures, EveryRefusedValueIsNamedByItsKeyOrItsValue)
{
	OperationFactory& factory = TestSupport::registeredOperations();
	Log::ScopedCapture log(Log::Error);
	// Over a thousand refusals: kept from the console.
	Log::setConsoleLevel(Log::Error + 1);
	int refused = 0;
	for (const std::string& name : factory.availableTypes())
	{
		const std::unique_ptr<Operation> plain = createOperationSafely(factory, name, std::nullopt);
		ASSERT_TRUE(plain) << name;
		// Each key of the operation's own configuration in turn given a value that many keys refuse.
		const Properties defaults = plain->configuration();
		std::string error;
		if (!configureOperation(*createOperationSafely(factory, name, std::nullopt), defaults, error))
			continue; // an operation without a working default (one that needs a record to invert)
		for (const std::string& key : defaults.paramNames())
			for (const char* bad : {"q", "-7", "1e30", "nan", "0"})
			{
				Properties given = defaults;
				given.setParam(key, bad);
				if (configureOperation(*createOperationSafely(factory, name, std::nullopt), given, error))
					continue;
				++refused;
				EXPECT_TRUE(error.find(key) != std::string::npos || error.find(bad) != std::string::npos)
				    << name << " " << key << ": " << bad << " -> " << error;
			}
	}
	// Many values are refused, by the framework and by the operations' own checks alike.
	EXPECT_GT(refused, 1000);
	Log::setConsoleLevel(Log::Warning);
}
