// Resamples _texture onto the output grid: the output texture coordinate t (a texel centre) reads the input
// at _overallMatrix * (t, 1). Inside the input's extent the half texel at each border takes the edge value;
// outside it the sampler's wrapping decides (_overrideBoundCheck), or the value is 0. _facts sub-samples
// each output texel (x, y, z counts, averaged); (1, 1, 1) reads its centre once. A 2-D input (FILTER_2D)
// is read in its plane.
uniform ivec3 _inTextureSize;
uniform ivec3 _outTextureSize;
uniform mat4 _overallMatrix;
uniform bool _overrideBoundCheck;
uniform ivec3 _facts;
#ifdef FILTER_3D
uniform sampler3D _texture;
#define IN_COORD(c) (c)
#else
uniform sampler2D _texture;
#define IN_COORD(c) ((c).xy)
#endif

vec4 sampleAt(vec3 c)
{
	vec3 n = vec3(_inTextureSize);
#ifdef FILTER_3D
	bool inside = all(greaterThanEqual(c, vec3(0.0))) && all(lessThanEqual(c, vec3(1.0)));
#else
	bool inside = all(greaterThanEqual(c.xy, vec2(0.0))) && all(lessThanEqual(c.xy, vec2(1.0)));
#endif
	if (!inside && !_overrideBoundCheck)
		return vec4(0.0);
	if (inside)
		c = clamp(c, 0.5 / n, 1.0 - 0.5 / n);
#ifdef NEAREST_NEIGHBOR
	c = (floor(c * n) + 0.5) / n;
#endif
	return texture(_texture, IN_COORD(c));
}

void main()
{
	ivec3 f = max(_facts, ivec3(1));
	vec3 texel = 1.0 / vec3(_outTextureSize);
	vec3 centre = qv_outputCoord();
	vec4 sum = vec4(0.0);
	for (int k = 0; k < f.z; ++k)
		for (int j = 0; j < f.y; ++j)
			for (int i = 0; i < f.x; ++i)
			{
				vec3 t = centre + ((vec3(i, j, k) + 0.5) / vec3(f) - 0.5) * texel;
				sum += sampleAt((_overallMatrix * vec4(t, 1.0)).xyz);
			}
	qv_fragColor = sum / float(f.x * f.y * f.z);
}
